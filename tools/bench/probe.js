// The page side of the probe, run by probe_extension before any script of a top-level document.
// It reports the document's paints and the moment a button reading $BENCH_PROBE_TEXT is in the
// page, and carries out the bench's commands (__benchCommand).
(() => {
  "use strict";
  const bench = globalThis.__bench;
  if (!bench) return;
  const now = () => performance.timeOrigin + performance.now();
  const report = (what, at, more) => bench.report(what, at, more === undefined ? "" : String(more));

  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) report(entry.name, performance.timeOrigin + entry.startTime);
    }).observe({ type: "paint", buffered: true });
  } catch (error) {
    report("probe-error", now(), `no paint timing: ${error}`);
  }

  // When the document's navigation began: what follows is the page's own time.
  report("navigation-start", performance.timeOrigin);
  // While the page starts (its first 2.5 s), every stretch of more than 20 ms in which its thread
  // did not turn (the timeline's "busy(ms)", noted at the stretch's start).
  {
    const channel = new MessageChannel();
    let last = performance.now();
    channel.port1.onmessage = () => {
      const at = performance.now();
      if (at - last > 20) report("busy", performance.timeOrigin + last, (at - last).toFixed(0));
      last = at;
      if (at < 2500) setTimeout(() => channel.port2.postMessage(0));
    };
    channel.port2.postMessage(0);
  }
  // Each chunk and style sheet the page's loader links, when it has loaded (the timeline's).
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.tagName === "LINK" && node.href)
          node.addEventListener("load", () => report("link-loaded", now(), node.href.split("/").pop()));
  }).observe(document, { childList: true, subtree: true });
  document.addEventListener("DOMContentLoaded", () => report("domcontentloaded", now()));
  window.addEventListener("load", () => report("load", now()));

  // A button that can be pressed: the login screen's stays disabled while the stored session is
  // checked, and what a user waits for is the button that answers.
  const buttonWith = (text) =>
    [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);

  // The first moment a pressable button reads $BENCH_PROBE_TEXT, and every change of the page's path.
  const wanted = bench.setting("TEXT");
  let found = !wanted;
  let path = location.pathname;
  let rendered = false;
  new MutationObserver(() => {
    if (!rendered && document.getElementById("root")?.firstChild) {
      rendered = true;
      report("first-render", now());
      // The frames that follow (BENCH_DETAIL's timeline): how long the first screen takes to show.
      let frames = 0;
      const frame = () => {
        report("frame", now());
        if (++frames < 6) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }
    if (!found && buttonWith(wanted)) {
      found = true;
      report("text", now(), wanted);
    }
    if (location.pathname !== path) {
      path = location.pathname;
      report("navigated", now(), path);
    }
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["disabled"] });

  // The bare window's handler answers with what it was given; the host's cheapest command is the
  // version of the application information.
  async function roundTrips(count) {
    const call = window.__NIMBO__
      ? () => window.__NIMBO__.invoke("plugin:app|version")
      : () => window.webkit.messageHandlers.anchor.postMessage("ping");
    for (let i = 0; i < 50; i++) await call();
    const started = performance.now();
    for (let i = 0; i < count; i++) await call();
    report("roundtrip", now(), ((performance.now() - started) / count).toFixed(4));
  }

  globalThis.__benchCommand = (command) => {
    const [verb, ...rest] = command.split(" ");
    const argument = rest.join(" ");
    if (verb === "click") {
      const button = buttonWith(argument);
      if (button) button.click();
      const seen = () =>
        [...document.querySelectorAll("button, [role=button]")].map((b) => b.textContent.trim()).join(" | ");
      report(button ? "clicked" : "probe-error", now(), button ? argument : `no button ${argument}; there are: ${seen()}`);
    } else if (verb === "press") {
      // A control whose text holds the argument (the recording button reads more than its label).
      const control = [...document.querySelectorAll("button, [role=button]")].find((element) =>
        element.textContent.includes(argument),
      );
      if (control) control.click();
      report(control ? "clicked" : "probe-error", now(), control ? argument : `no control ${argument}`);
    } else if (verb === "roundtrip") {
      roundTrips(Number(argument) || 1000).catch((error) => report("probe-error", now(), String(error)));
    } else if (verb === "loaded") {
      // The page's own scripts and style sheets so far: every one it asked for, as the web
      // process saw the requests (modules imported by modules leave no element, and resource
      // timing lists nothing of a custom scheme).
      const files = bench.requested().split(",").filter(Boolean);
      let rules = 0;
      let applying = 0;
      const walk = (list) => {
        for (const rule of list) {
          if (rule.cssRules && !rule.selectorText) walk(rule.cssRules);
          else if (rule.selectorText) {
            rules++;
            try {
              // Pseudo-classes and elements are dropped (a hover rule applies to what it can
              // hover); an escaped colon is part of a class name (".xs\:rt-r-gap-2").
              const selector = rule.selectorText.replace(/(?<!\\)::?[a-z-]+(\([^)]*\))?/g, "");
              if (document.querySelector(selector || "*"))
                applying++;
            } catch {
              applying++;
            }
          }
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      report("loaded", now(), `${rules} ${applying} ${files.join(",")}`);
    } else if (verb === "path") {
      report("path", now(), location.pathname);
    } else {
      report("probe-error", now(), `unknown command ${verb}`);
    }
  };
})();
