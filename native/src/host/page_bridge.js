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
  var NativeUint8Array = Uint8Array;
  var toBase64 = NativeUint8Array.prototype.toBase64;
  var fromCharCode = String.fromCharCode;
  var encodeLatin1 = typeof btoa === 'function' ? btoa : null;
  var keysOf = Object.keys;
  var min = Math.min;
  var NativePromise = Promise;
  var nativeFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var NativeResponse = window.Response;
  var okOf = NativeResponse && Object.getOwnPropertyDescriptor(NativeResponse.prototype, 'ok');
  var responseOk = okOf && okOf.get;
  var responseText = NativeResponse && NativeResponse.prototype.text;
  var bareObject = Object.create;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var listeners = new Map();
  var nextListener = 1;
  // Deep links can arrive before the page listens (a link that started the application): they
  // are held and handed to the first listener of their event.
  var HELD_EVENT = 'deep-link://new-url';
  var held = [];

  // Names of the host's own requests (window moves, byte uploads), which only this script sends.
  var HOST_PREFIX = 'host:';
  var BYTES_UPLOAD = HOST_PREFIX + 'bytes';

  function message(cmd, bytes, argsText, uploadsText) {
    // Built by concatenation of primitives only, so no page-defined toJSON ever sees the key.
    return '{"key":' + stringify(key) + ',"cmd":' + stringify(String(cmd)) +
      ',"bytes":' + (bytes ? 'true' : 'false') +
      (uploadsText ? ',"uploads":' + uploadsText : '') + ',"args":' + argsText + '}';
  }

  function settle(text) {
    var answer = parse(text);
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
    throw answer ? answer.error : answer;
  }

  // An argument given as bytes (a typed array, a DataView or an ArrayBuffer) goes ahead of its
  // call: as a JSON list of numbers a 100 MiB export would be 375 MB of text for the page to
  // write and the host to read, and script messages carry large texts slowly. The upload is
  // announced in a message; the host answers with a one-time address on the application's own
  // scheme, and the bytes go there as request bodies. A host that gives no address takes them
  // as base64 text, a slice per message. Either way the host hands the command the bytes.
  var SLICE_BYTES = 6 * 1024 * 1024;
  var REQUEST_BYTES = 4 * 1024 * 1024;
  var REQUESTS_IN_FLIGHT = 3;
  var nextUpload = 1;
  var canPost = !!(nativeFetch && responseOk && responseText && bareObject);

  function asBytes(value) {
    if (value instanceof NativeArrayBuffer) return new NativeUint8Array(value);
    if (isView(value)) return new NativeUint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  function base64(bytes) {
    if (typeof toBase64 === 'function') return toBase64.call(bytes);
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return encodeLatin1(parts.join(''));
  }

  function sendSlices(id, bytes) {
    var head = '{"upload":' + id + ',"total":' + bytes.length + ',"data":"';
    function send(offset) {
      var end = min(offset + SLICE_BYTES, bytes.length);
      var text = head + base64(bytes.subarray(offset, end)) + '"}';
      return post(message(BYTES_UPLOAD, false, text)).then(function (answer) {
        settle(answer);
        return end < bytes.length ? send(end) : id;
      });
    }
    return send(0);
  }

  // A few bodies in flight at once, so the page's side of one request overlaps the host's side
  // of another; each names its offset, and the host places it there.
  function sendBodies(address, bytes) {
    return new NativePromise(function (resolve, reject) {
      var next = 0;
      var active = 0;
      var stopped = false;
      function fail(error) {
        if (stopped) return;
        stopped = true;
        reject(typeof error === 'string' ? error
          : 'the bytes of the call could not be sent: ' + String(error && error.message || error));
      }
      function sent(response) {
        if (!responseOk.call(response)) return responseText.call(response).then(fail, fail);
        active -= 1;
        pump();
      }
      function pump() {
        if (stopped) return;
        if (next >= bytes.length && active === 0) {
          resolve();
          return;
        }
        while (active < REQUESTS_IN_FLIGHT && next < bytes.length) {
          var end = min(next + REQUEST_BYTES, bytes.length);
          // Without a prototype, so no property the page adds to Object.prototype is read here.
          var init = bareObject(null);
          init.method = 'POST';
          init.body = bytes.subarray(next, end);
          init.cache = 'no-store';
          active += 1;
          nativeFetch(address + '/' + next, init).then(sent, fail).then(null, fail);
          next = end;
        }
      }
      pump();
    });
  }

  // The announcement names the call the bytes belong to, so a host that knows where they are
  // going can write them there as they arrive.
  function upload(bytes, cmd, name, argsText) {
    var id = nextUpload++;
    if (!canPost) return sendSlices(id, bytes);
    var announce = '{"upload":' + id + ',"total":' + bytes.length + ',"for":{"cmd":' +
      stringify(String(cmd)) + ',"name":' + stringify(name) + ',"args":' + argsText + '}}';
    return post(message(BYTES_UPLOAD, false, announce)).then(function (answer) {
      var address = settle(answer);
      if (typeof address !== 'string') return sendSlices(id, bytes);
      return sendBodies(address, bytes).then(function () { return id; });
    });
  }

  function invokeWithBytes(cmd, args, names, carried) {
    var plain = {};
    var carriedNames = carried.map(function (entry) { return entry[0]; });
    names.forEach(function (name) {
      if (carriedNames.indexOf(name) < 0) plain[name] = args[name];
    });
    var argsText = stringify(plain);
    var uploads = [];
    var chain = NativePromise.resolve();
    carried.forEach(function (entry) {
      chain = chain.then(function () {
        return upload(entry[1], cmd, entry[0], argsText);
      }).then(function (id) {
        uploads.push(stringify(entry[0]) + ':' + id);
      });
    });
    return chain.then(function () {
      return post(message(cmd, false, argsText, '{' + uploads.join(',') + '}'));
    }).then(settle);
  }

  function invoke(cmd, args) {
    if (String(cmd).indexOf(HOST_PREFIX) === 0) {
      return NativePromise.reject('Command ' + String(cmd) + ' not found');
    }
    var bytes = args instanceof NativeArrayBuffer || isView(args);
    if (!bytes && args !== null && typeof args === 'object') {
      var names = keysOf(args);
      var carried = [];
      names.forEach(function (name) {
        var b = asBytes(args[name]);
        if (b) carried.push([name, b]);
      });
      if (carried.length > 0) {
        return new NativePromise(function (resolve, reject) {
          invokeWithBytes(cmd, args, names, carried).then(resolve, reject);
        });
      }
    }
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
    // carriesBytes: byte arguments may be given as typed arrays (see asBytes).
    value: freeze({ invoke: invoke, listen: listen, carriesBytes: true }),
    writable: false, configurable: false, enumerable: false,
  });
  defineProperty(window, '__PELMIRAN_EVENT__', {
    value: dispatch, writable: false, configurable: false, enumerable: false,
  });
})();
