// The relay, in the shell's isolated script world of the top frame: the only
// script that reaches the message handler. It names the document that sent
// each message, read from this world, where no page script can change it,
// and gives the document a name of its own: replies and events carry it back,
// and a later document of the same view, which has another, drops them.
(() => {
  const handler = window.webkit.messageHandlers.cvipc;
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  const name = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  Object.defineProperty(window, '__cvipcDocument', { value: name });
  document.addEventListener('cvipc-post', (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage({ page: document.location.href, document: name, text: event.detail });
  }, true);
})();
