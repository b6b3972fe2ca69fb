// Opener facility: a thin wrapper over the shell's opener.open_url; the shell
// admits only the address patterns of its permission set.
(() => {
  const bridge = window.__CORVESSA__;
  if (!bridge || bridge.opener) return;
  bridge.opener = Object.freeze({
    openUrl(url) {
      return bridge.op('opener.open_url', { url: String(url) });
    },
  });
})();
