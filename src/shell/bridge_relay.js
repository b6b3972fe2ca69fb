// The relay, in the shell's isolated script world of the top frame: the only
// script that reaches the message handler. It names the document that sent
// each message, read from this world, where no page script can change it.
(() => {
  const handler = window.webkit.messageHandlers.cvipc;
  document.addEventListener('cvipc-post', (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage({ page: document.location.href, text: event.detail });
  }, true);
})();
