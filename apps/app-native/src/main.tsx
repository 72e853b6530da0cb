// The entry script: the host bridge and page start-up. The application itself is a chunk of its
// own, loaded once every platform service is bound.
import "./index.css";
import { startPlatform } from "./platform/startup";
import { StrictMode, createElement, createRoot } from "./react.vendor";

startPlatform();

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element "root"');
const root = createRoot(container);

void import("./App").then(({ App }) => {
  root.render(createElement(StrictMode, null, createElement(App)));
});
