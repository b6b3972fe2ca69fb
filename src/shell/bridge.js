// The global bridge object, installed by the shell at document start in every
// page. It shares the page's one internal channel (cvipc) with any other client,
// so it tags its call ids with its own prefix and ignores replies it did not ask for.
(() => {
  if (window.__CORVESSA__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cvipc;
  const ID_PREFIX = 'b';
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map(); // event name -> Map(listener id -> handler)

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('The program bridge is not available.');
        return;
      }
      const id = ID_PREFIX + nextId++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, [kind]: name, args: args === undefined ? {} : args }));
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  }

  function deliver(detail) {
    const handlers = listeners.get(detail.event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: detail.event, id, payload: detail.payload });
      } catch (err) {
        console.error(err);
      }
    }
  }

  window.addEventListener('cvipc', (event) => {
    const detail = event.detail;
    if (!detail || typeof detail !== 'object') return;
    if (detail.kind === 'reply') {
      const call = pending.get(detail.id);
      if (!call) return;
      pending.delete(detail.id);
      if (detail.ok) call.resolve(detail.value);
      else call.reject(typeof detail.value === 'string' ? detail.value : String(detail.value));
    } else if (detail.kind === 'event') {
      deliver(detail);
    }
  });

  const op = (name, args = {}) => send('op', name, args);

  async function listen(event, handler) {
    const id = await op('event.listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return async () => {
      const handlers = listeners.get(event);
      if (!handlers || !handlers.delete(id)) return;
      if (handlers.size === 0) listeners.delete(event);
      await op('event.unlisten', { event, listener: id });
    };
  }

  const bridge = {
    invoke: (cmd, args = {}) => send('cmd', cmd, args),
    listen,
  };
  // The facility additions reach the shell's own operations through this.
  Object.defineProperty(bridge, 'op', { value: op });
  Object.defineProperty(window, '__CORVESSA__', { value: bridge, enumerable: true });

  // Drag regions: a primary press moves the window. The window manager takes
  // the pointer for the move, so the page may never see the release, the click
  // or the dblclick; the second press of a double click (detail 2) therefore
  // toggles maximise itself, and a dblclick that still arrives is not counted twice.
  const NOT_DRAGGABLE = 'button, input, select, textarea, a, [role="button"]';
  let toggledByPress = false;

  function dragRegionOf(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return null;
    const region = target.closest('[data-cv-drag-region]');
    if (!region) return null;
    const control = target.closest(NOT_DRAGGABLE);
    if (control && region.contains(control)) return null;
    return region;
  }

  const ignore = () => {};

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !dragRegionOf(event)) return;
    event.preventDefault();
    if (event.detail === 2) {
      toggledByPress = true;
      op('window.toggle_maximize').catch(ignore);
    } else {
      toggledByPress = false;
      op('window.start_dragging').catch(ignore);
    }
  });

  document.addEventListener('dblclick', (event) => {
    if (event.button !== 0 || !dragRegionOf(event)) return;
    if (toggledByPress) {
      toggledByPress = false;
      return;
    }
    op('window.toggle_maximize').catch(ignore);
  });
})();
