// The entry script: the host bridge and page start-up. Each window's page is a chunk of its own,
// asked for as soon as the platform is bound: the splash window's holds only what it shows, the
// main window's the application. The entry itself holds no library code, so the chosen chunk and
// its libraries load side by side rather than one after another.
import "./index.css";
import { startPlatform } from "./platform/startup";

startPlatform();

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element "root"');
const root = container;

// A dialog named in the query needs the whole application, whatever the path.
const splashOnly =
  window.location.pathname === "/splash" &&
  !new URLSearchParams(window.location.search).has("dialog");
void (splashOnly ? import("./Splash") : import("./App")).then(({ renderPage }) => renderPage(root));
