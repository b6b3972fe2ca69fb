// The bridge to the core. The shell installs one bridge client in every page at
// document start; the page keeps no channel of its own.

const NO_BRIDGE = 'The program bridge is not available.';

export function invoke(cmd, args = {}) {
  const bridge = window.__CORVESSA__;
  return bridge ? bridge.invoke(cmd, args) : Promise.reject(NO_BRIDGE);
}

export function listen(eventName, handler) {
  const bridge = window.__CORVESSA__;
  return bridge ? bridge.listen(eventName, handler) : Promise.reject(NO_BRIDGE);
}
