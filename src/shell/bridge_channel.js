// The page's end of the internal channel, installed in the top frame only.
// The shell's message handler lives in an isolated script world that no page
// script and no frame can reach; this end hands each message to the relay of
// that world as a DOM event on this document, which frames of other origins
// cannot reach either.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.cvipc) return;
  const cvipc = Object.freeze({
    postMessage(text) {
      document.dispatchEvent(new CustomEvent('cvipc-post', { detail: String(text) }));
    },
  });
  const namespace = Object.freeze({ messageHandlers: Object.freeze({ cvipc }) });
  Object.defineProperty(window, 'webkit', { value: namespace, enumerable: true });
  // What the relay hands back arrives as JSON text; the page's clients hear it
  // as the channel's `cvipc` event.
  document.addEventListener('cvipc-deliver', (event) => {
    if (typeof event.detail !== 'string') return;
    window.dispatchEvent(new CustomEvent('cvipc', { detail: JSON.parse(event.detail) }));
  }, true);
})();
