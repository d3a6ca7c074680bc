// Connects to the native-messaging host, reports everything it receives to the test's local
// server (its port is in config.json, which the test writes), and sends each of the host's four
// requests once, when the first policy arrives.

const HOST = "com.vantlow.quillmere.chrome";

const config = fetch(chrome.runtime.getURL("config.json")).then((response) => response.json());

async function report(kind, body) {
  const { port } = await config;
  await fetch(`http://127.0.0.1:${port}/${kind}`, { method: "POST", body: JSON.stringify(body) });
}

let requested = false;
const host = chrome.runtime.connectNative(HOST);

host.onMessage.addListener((message) => {
  report("message", message);
  if (!message.snapshot || requested) return;
  requested = true;
  const policy = message.snapshot;
  host.postMessage({
    requestID: 1,
    type: "firstBlockApplied",
    appliedAt: Date.now(),
    expiresAt: policy.expiresAt,
    reason: policy.reason,
  });
  host.postMessage({ requestID: 2, type: "addWebsiteRule", domain: "news.example" });
  host.postMessage({ requestID: 3, type: "websiteIcon", domain: policy.websites[0] });
  host.postMessage({ requestID: 4, type: "openWebsiteRules" });
});

host.onDisconnect.addListener(() => {
  const error = chrome.runtime.lastError ? chrome.runtime.lastError.message : null;
  report("disconnect", { error });
});

report("started", { id: chrome.runtime.id });
