// The page-side object of the desktop shell, injected at document start into every window of the
// application (see bridge.md). One expression: a function of the window's label and the version.
(function (label, version) {
  "use strict";
  const listeners = new Map();
  const focusListeners = new Set();

  function callEach(handlers, value) {
    for (const handler of Array.from(handlers)) {
      try {
        handler(value);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function subscribe(event, handler) {
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    const entry = (record) => handler(record);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  function subscribeFocus(handler) {
    const entry = (focused) => handler(focused);
    focusListeners.add(entry);
    return () => {
      focusListeners.delete(entry);
    };
  }

  Object.defineProperty(window, "__KESTRO_WINDOW_LABEL__", { value: label, enumerable: true });
  Object.defineProperty(window, "__KESTRO_IPC__", {
    enumerable: true,
    value: Object.freeze({
      label,
      version,
      emit(event, payload) {
        const handlers = listeners.get(event);
        if (handlers) callEach(handlers, { event, payload });
      },
      focusChanged(focused) {
        callEach(focusListeners, focused === true);
      },
      subscribe,
      subscribeFocus,
    }),
  });
})
