import { describe, expect, it } from "vitest";
import {
  startupChunkOfModule,
  startupLinks,
  type ChunkFacts,
  type StartupRoots,
} from "./startupChunks";

const roots: StartupRoots = {
  document: "/index.html",
  entry: "/src/main.tsx",
  startup: "/src/shell/startApplication.ts",
  mainPage: "/src/App.tsx",
  splashPage: "/src/Splash.tsx",
};

// The automatic split of a small application: the entry script and what it imports, the
// start-up, both windows' pages, the libraries they share in various ways, and a lazy route.
const chunks: ChunkFacts[] = [
  { fileName: "main.js", imports: ["registry.js"], moduleIds: ["/src/main.tsx"] },
  { fileName: "registry.js", imports: [], moduleIds: ["/src/platform/registry.ts"] },
  {
    fileName: "startApplication.js",
    imports: ["registry.js", "stores.js"],
    moduleIds: [roots.startup],
  },
  { fileName: "stores.js", imports: [], moduleIds: ["/src/session/authStore.ts", "valtio"] },
  { fileName: "react-dom.js", imports: ["react.js"], moduleIds: ["react-dom/client"] },
  { fileName: "react.js", imports: [], moduleIds: ["react"] },
  {
    fileName: "App.js",
    imports: ["react-dom.js", "router.js", "stores.js"],
    moduleIds: [roots.mainPage, "/src/shell/LoginScreen.tsx"],
  },
  { fileName: "router.js", imports: ["react.js"], moduleIds: ["react-router"] },
  { fileName: "Splash.js", imports: ["react-dom.js"], moduleIds: [roots.splashPage] },
  {
    fileName: "chat.js",
    imports: ["router.js", "editor.js"],
    moduleIds: ["/src/chat/ChatRoute.tsx"],
  },
  { fileName: "editor.js", imports: [], moduleIds: ["@tiptap/react"] },
];

describe("the chunks of what the windows load at start-up", () => {
  it("puts what both windows load in one chunk and what only the main window loads in another", () => {
    const groups = startupChunkOfModule(chunks, roots);
    expect(Object.fromEntries(groups)).toEqual({
      [roots.startup]: "startup",
      "/src/session/authStore.ts": "startup",
      valtio: "startup",
      "react-dom/client": "startup",
      react: "startup",
      [roots.mainPage]: "app",
      "/src/shell/LoginScreen.tsx": "app",
      "react-router": "app",
    });
    // The entry script's own chunks, the splash page's and whatever loads later stay as they are.
    for (const id of [
      "/src/main.tsx",
      "/src/platform/registry.ts",
      roots.splashPage,
      "@tiptap/react",
    ])
      expect(groups.has(id)).toBe(false);
  });

  it("stops the build when a window's root is in no chunk", () => {
    expect(() =>
      startupChunkOfModule(
        chunks.filter((c) => c.fileName !== "Splash.js"),
        roots,
      ),
    ).toThrow(/no chunk holds \/src\/Splash.tsx/);
  });

  it("has the main window's document ask for the start-up chunks, theirs and their style sheets, but none it names", () => {
    const css = (...files: string[]) => ({ viteMetadata: { importedCss: new Set(files) } });
    const built = [
      {
        name: "main",
        fileName: "assets/main-1.js",
        imports: ["assets/registry-1.js"],
        ...css("assets/main-1.css"),
      },
      { name: "registry", fileName: "assets/registry-1.js", imports: [] },
      {
        name: "app",
        fileName: "assets/app-1.js",
        imports: ["assets/startup-1.js"],
        ...css("assets/app-1.css"),
      },
      {
        name: "startup",
        fileName: "assets/startup-1.js",
        imports: ["assets/runtime-1.js", "assets/registry-1.js"],
        ...css("assets/startup-1.css"),
      },
      {
        name: "runtime",
        fileName: "assets/runtime-1.js",
        imports: [],
        ...css("assets/runtime-1.css"),
      },
      {
        name: "chat",
        fileName: "assets/chat-1.js",
        imports: ["assets/app-1.js"],
        ...css("assets/chat-1.css"),
      },
    ];
    const html =
      '<script type="module" src="/assets/registry-1.js"></script><script type="module" src="/assets/main-1.js"></script>' +
      '<link rel="stylesheet" href="/assets/main-1.css">';
    const links = startupLinks(built, "/", html);
    expect(
      links
        .filter((link) => link.rel === "modulepreload")
        .map((link) => link.href)
        .sort(),
    ).toEqual(["/assets/app-1.js", "/assets/runtime-1.js", "/assets/startup-1.js"]);
    // Each chunk's sheets after those of the chunks it imports, as they apply when the loader
    // adds them: the app's rules win over the start-up's where they meet.
    expect(links.filter((link) => link.rel === "stylesheet").map((link) => link.href)).toEqual([
      "/assets/runtime-1.css",
      "/assets/startup-1.css",
      "/assets/app-1.css",
    ]);
  });
});
