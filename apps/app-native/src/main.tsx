// The entry script: the host bridge and the page's start-up, all of it here and in the order the
// page makes its calls: the platform, the application (telemetry, connectivity, session, update
// checks), the first render, and once the page has painted, the telemetry client and the audio
// contexts. Each window's
// page is a chunk of its own, asked for as soon as the platform is bound: the splash window's
// holds only what it shows, the main window's the application. No module starts anything as it
// loads.
import "./index.css";
import { splashDrawingMs } from "./kit/splash/timeline";
import { startPlatform } from "./platform/startup";

startPlatform();

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element "root"');
const root = container;

// A dialog named in the query needs the whole application, whatever the path.
const splashOnly =
  window.location.pathname === "/splash" &&
  !new URLSearchParams(window.location.search).has("dialog");
/** After the frame that follows the first render, or a second at the latest. */
function afterFirstPaint(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(once)));
  setTimeout(once, 1000);
}

/** The application's start-up; settles once its calls are made, with what waits for the paint. */
const startUp = () =>
  import("./shell/startApplication").then(({ startApplication, startAfterFirstPaint }) => {
    startApplication();
    return startAfterFirstPaint;
  });

if (splashOnly) {
  // The splash window's document holds the drawing, playing before any script runs (the build
  // draws it there); the page adds the version line as soon as its own chunk is there, and starts
  // up as soon as the start-up's is; its one call, the version, waits for the start-up's calls.
  // Its drawing plays on the page's only thread, which making the audio contexts holds for half a
  // second: this window, which never records, makes them once the drawing has ended.
  const started = startUp();
  void import("./Splash").then(({ renderPage }) => renderPage(root, started));
  void started.then((startAfterPaint) => afterFirstPaint(() => startAfterPaint(splashDrawingMs)));
} else {
  // The main window starts up before its first render.
  void Promise.all([import("./App"), startUp()]).then(([{ renderPage }, startAfterPaint]) => {
    renderPage(root);
    afterFirstPaint(startAfterPaint);
  });
}
