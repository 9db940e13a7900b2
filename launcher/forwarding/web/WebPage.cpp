#include "forwarding/web/WebPage.h"

namespace
{
    // A plain page until the drawn one lands: it connects, lists the boxes and wires, and
    // shows the changes as they come.
    constexpr std::string_view indexHtml = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Patch bay</title>
<link rel="stylesheet" href="/app.css">
</head>
<body>
<h1>Patch bay</h1>
<p id="status">Connecting&hellip;</p>
<pre id="state"></pre>
<script src="/app.js"></script>
</body>
</html>
)";

    constexpr std::string_view appJs = R"(const boxes = new Map();
const status = document.getElementById('status');
const shown = document.getElementById('state');
function show() {
  shown.textContent = [...boxes.values()].map(b => JSON.stringify(b)).join('\n');
}
function take(list) { for (const item of list || []) boxes.set(item.id, item); }
const socket = new WebSocket(`ws://${location.host}/ws`);
socket.onmessage = event => {
  const message = JSON.parse(event.data);
  if (message.type === 'hello') status.textContent = `Connected (${message.access}).`;
  if (message.type === 'state') { boxes.clear(); take(message.listens); take(message.sends); take(message.wires); show(); }
  if (message.type === 'changed') {
    take(message.listens); take(message.sends); take(message.wires);
    for (const id of message.removed || []) boxes.delete(id);
    show();
  }
};
socket.onclose = () => { status.textContent = 'Disconnected.'; };
)";

    constexpr std::string_view appCss = R"(body { font-family: sans-serif; margin: 1em; }
pre { white-space: pre-wrap; }
)";

    const WebPage::File files[] = {
        { "text/html; charset=utf-8", indexHtml },
        { "text/javascript; charset=utf-8", appJs },
        { "text/css; charset=utf-8", appCss },
    };
}

const WebPage::File* WebPage::find (std::string_view path)
{
    if (path == "/" || path == "/index.html")
        return &files[0];
    if (path == "/app.js")
        return &files[1];
    if (path == "/app.css")
        return &files[2];
    return nullptr;
}
