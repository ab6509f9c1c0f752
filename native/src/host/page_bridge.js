// Installed by the host at document start, before any page script runs. It defines
// window.__PELMIRAN__ = { invoke, listen }. The invoke key stays inside this closure: every
// function the key passes through is captured here before the page can replace it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.pelmiran;
  if (!channel || window.__PELMIRAN__) return;
  var post = channel.postMessage.bind(channel);
  var key = '@@INVOKE_KEY@@';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isView = ArrayBuffer.isView;
  var NativeArrayBuffer = ArrayBuffer;
  var NativePromise = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var listeners = new Map();
  var nextListener = 1;
  // Deep links can arrive before the page listens (a link that started the application): they
  // are held and handed to the first listener of their event.
  var HELD_EVENT = 'deep-link://new-url';
  var held = [];

  // Names of the host's own window requests, which only this script sends.
  var HOST_PREFIX = 'host:';

  function message(cmd, bytes, argsText) {
    // Built by concatenation of primitives only, so no page-defined toJSON ever sees the key.
    return '{"key":' + stringify(key) + ',"cmd":' + stringify(String(cmd)) +
      ',"bytes":' + (bytes ? 'true' : 'false') + ',"args":' + argsText + '}';
  }

  function invoke(cmd, args) {
    if (String(cmd).indexOf(HOST_PREFIX) === 0) {
      return NativePromise.reject('Command ' + String(cmd) + ' not found');
    }
    var bytes = args instanceof NativeArrayBuffer || isView(args);
    var argsText = bytes || args === undefined ? '{}' : stringify(args);
    if (argsText === undefined) argsText = '{}';
    return new NativePromise(function (resolve, reject) {
      post(message(cmd, bytes, argsText)).then(function (text) {
        var answer = parse(text);
        if (answer && Object.prototype.hasOwnProperty.call(answer, 'ok')) resolve(answer.ok);
        else reject(answer ? answer.error : answer);
      }, reject);
    });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextListener++;
    var set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, handler);
    if (name === HELD_EVENT && held.length > 0) {
      var waiting = held;
      held = [];
      setTimeout(function () {
        waiting.forEach(function (payload) {
          try { handler(payload); } catch (e) { console.error(e); }
        });
      }, 0);
    }
    return NativePromise.resolve(function unlisten() {
      var current = listeners.get(name);
      if (current) current.delete(id);
    });
  }

  function dispatch(event, payload) {
    var set = listeners.get(String(event));
    if (!set || set.size === 0) {
      if (String(event) === HELD_EVENT && held.length < 16) held.push(payload);
      return;
    }
    Array.from(set.values()).forEach(function (handler) {
      try { handler(payload); } catch (e) { console.error(e); }
    });
  }

  // The window has no system title bar: a primary-button press on the page's drag region (an
  // element marked data-pelmiran-drag-region, outside its controls) moves the window, and a
  // double press toggles maximise. Only presses the user made count, and the request goes to
  // the host over this channel, not as a command the page could send.
  var DRAG_REGION = '[data-pelmiran-drag-region]';
  var CONTROLS = 'button,a,input,select,textarea,label,summary,[contenteditable],[tabindex],' +
    '[role="button"],[role="menubar"],[role="menu"],[role="menuitem"],[role="separator"],' +
    '[role="dialog"],[role="group"],[role="tab"],[role="tablist"]';
  if (typeof window.addEventListener === 'function') {
    window.addEventListener('mousedown', function (event) {
      if (!event || event.isTrusted !== true || event.button !== 0) return;
      var target = event.target;
      if (!target || typeof target.closest !== 'function') return;
      var region = target.closest(DRAG_REGION);
      if (!region) return;
      var control = target.closest(CONTROLS);
      if (control && control !== region && region.contains(control)) return;
      var action = event.detail === 2 ? 'toggle-maximize' : event.detail === 1 ? 'begin-move' : null;
      if (!action) return;
      post(message(HOST_PREFIX + 'window', false, '{"action":' + stringify(action) + '}'))
        .then(null, function () {});
    }, true);
  }

  defineProperty(window, '__PELMIRAN__', {
    value: freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false,
  });
  defineProperty(window, '__PELMIRAN_EVENT__', {
    value: dispatch, writable: false, configurable: false, enumerable: false,
  });
})();
