#pragma once
// The two pages of the sign-in callback, kept as the exact bytes the browser receives.
#include <string_view>

namespace pelmiran {

// Served after a token request: one line of HTML, no script.
inline constexpr std::string_view kAuthenticatedPage =
    R"PAGE(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><title>Pelmiran — Authenticated</title><style>*{box-sizing:border-box}body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#080810;color:#fff;font-family:'DM Sans','Inter',system-ui,sans-serif}.card{max-width:420px;padding:48px 36px;background:rgba(18,18,26,.95);border:1px solid rgba(99,102,241,.2);border-radius:16px;box-shadow:0 24px 64px rgba(0,0,0,.6);text-align:center}.icon{font-size:56px;animation:float 3s ease infinite}@keyframes float{0%,100%{transform:translateY(0)}50%{transform:translateY(-10px)}}h1{font-size:24px;margin:20px 0 12px}p{color:#a1a1b5;font-size:15px;line-height:1.6;margin:0 0 24px}.done{color:#34d399;font-weight:600;font-size:13px;letter-spacing:.05em;margin:0}</style></head><body><div class="card"><div class="icon">🎉</div><h1>Workstation Activated!</h1><p>Your credentials have been securely transferred to Pelmiran.</p><p class="done">YOU CAN SAFELY CLOSE THIS TAB NOW.</p></div></body></html>)PAGE";

// The whole /auth answer, headers included, stored with "\n" line ends; each becomes "\r\n"
// on the way out. Its script reads the tokens from the address (the fragment never reaches
// this server) and posts them to /token on the same origin.
inline constexpr std::string_view kActivatingAnswer = R"PAGE(HTTP/1.1 200 OK
Content-Type: text/html; charset=utf-8
Connection: close

<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Pelmiran — Activating Workstation</title>
<style>
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; background: #080810; color: #fff; font-family: 'DM Sans', 'Inter', system-ui, sans-serif; }
.card { max-width: 420px; padding: 48px 36px; background: rgba(18,18,26,.95); border: 1px solid rgba(99,102,241,.2); border-radius: 16px; box-shadow: 0 24px 64px rgba(0,0,0,.6); text-align: center; }
#spinner { width: 36px; height: 36px; margin: 0 auto 24px; border: 3px solid rgba(99,102,241,.2); border-top-color: #6366f1; border-radius: 50%; animation: spin .9s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
h1 { font-size: 22px; margin: 0 0 12px; }
p { color: #a1a1b5; font-size: 15px; line-height: 1.6; margin: 0; }
#error { display: none; color: #fca5a5; margin-top: 16px; }
</style>
</head>
<body>
<div class="card">
<div id="spinner"></div>
<h1>Activating Workstation…</h1>
<p>Securely transferring your credentials.</p>
<p id="error"></p>
</div>
<script>
(function () {
  var spinner = document.getElementById('spinner');
  var error = document.getElementById('error');
  function fail(text) {
    error.textContent = text;
    error.style.display = 'block';
    spinner.style.display = 'none';
  }
  try {
    var fragment = location.hash.replace(/^#/, '');
    var query = location.search.replace(/^\?/, '');
    var useFragment = fragment.length > 0;
    var params = new URLSearchParams(useFragment ? fragment : query);
    var accessToken = params.get('access_token');
    var refreshToken = params.get('refresh_token');
    if (!accessToken || !refreshToken) {
      var other = new URLSearchParams(useFragment ? query : fragment);
      accessToken = accessToken || other.get('access_token');
      refreshToken = refreshToken || other.get('refresh_token');
    }
    if (!accessToken || !refreshToken) {
      fail('No authentication tokens found. Please try logging in again.');
      return;
    }
    fetch(window.location.origin + '/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ access_token: accessToken, refresh_token: refreshToken })
    }).then(function (response) {
      return response.text();
    }).then(function (html) {
      document.open();
      document.write(html);
      document.close();
    }).catch(function (e) {
      fail('Failed to activate: ' + e.message);
    });
  } catch (e) {
    fail('Unexpected error: ' + e.message);
  }
})();
</script>
</body>
</html>
)PAGE";

}  // namespace pelmiran
