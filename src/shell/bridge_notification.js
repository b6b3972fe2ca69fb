// Notification facility: a thin wrapper over the shell's notification.notify.
(() => {
  const bridge = window.__CORVESSA__;
  if (!bridge || bridge.notification) return;
  bridge.notification = Object.freeze({
    // notify("title") or notify({ title, body })
    notify(options) {
      const { title, body } = typeof options === 'string' ? { title: options } : options || {};
      return bridge.op('notification.notify', { title: String(title ?? ''), body: String(body ?? '') });
    },
  });
})();
