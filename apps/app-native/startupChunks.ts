// What each window loads before its first screen, in a few chunks rather than the forty-odd the
// automatic split cuts it into: the web view's module loader costs the page's only thread time
// for every module file it fetches, links and evaluates, well beyond what the same code costs in
// one file. Which modules those are, the automatic split itself says: a first pass of the same
// build, not written, lists the modules each window loads at start-up (the entry script's chunks,
// the start-up's, and the window's own page), after tree-shaking; the build proper then puts
//   startup   the modules both windows load (the start-up and what both pages render with),
//   app       those only the main window loads (its application's first screen),
// each in a chunk of its own. The entry script's own chunks stay as they are, named in the
// documents, and so does everything loaded later (the chat, the dialogs, the editor, the
// database): each window still loads only what it shows.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build, type Plugin } from "vite";

/** What the first pass tells of a chunk. */
export interface ChunkFacts {
  fileName: string;
  imports: string[];
  moduleIds: string[];
}

/** The modules each window starts from. */
export interface StartupRoots {
  /** The main window's document, which the application's build makes. */
  document: string;
  /** The entry script both documents load. */
  entry: string;
  /** The start-up both windows run before their page. */
  startup: string;
  /** Each window's page. */
  mainPage: string;
  splashPage: string;
}

export type StartupChunk = "startup" | "app";

export function startupRoots(appDir: string): StartupRoots {
  const srcDir = resolve(appDir, "src");
  return {
    document: resolve(appDir, "index.html"),
    entry: resolve(srcDir, "main.tsx"),
    startup: resolve(srcDir, "shell/startApplication.ts"),
    mainPage: resolve(srcDir, "App.tsx"),
    splashPage: resolve(srcDir, "Splash.tsx"),
  };
}

/**
 * What loading these chunks loads: they and every chunk they import statically, each after the
 * chunks it imports (the order in which their style sheets apply).
 */
function loadedWith(
  byFile: Map<string, Pick<ChunkFacts, "imports">>,
  files: string[],
): Set<string> {
  const entered = new Set<string>();
  const loaded = new Set<string>();
  const visit = (file: string) => {
    if (entered.has(file)) return;
    entered.add(file);
    for (const imported of byFile.get(file)?.imports ?? []) visit(imported);
    loaded.add(file);
  };
  for (const file of files) visit(file);
  return loaded;
}

/** The chunk each module loaded at start-up goes into, from the chunks of the first pass. */
export function startupChunkOfModule(
  chunks: ChunkFacts[],
  roots: StartupRoots,
): Map<string, StartupChunk> {
  const byFile = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const chunkOf = (root: string) => {
    const found = chunks.find((chunk) => chunk.moduleIds.includes(root));
    if (!found) throw new Error(`startupChunks: no chunk holds ${root}`);
    return found;
  };
  const loaded = (...modules: string[]) =>
    loadedWith(
      byFile,
      modules.map((id) => chunkOf(id).fileName),
    );
  const entry = loaded(roots.entry);
  const main = loaded(roots.entry, roots.startup, roots.mainPage);
  const splash = loaded(roots.entry, roots.startup, roots.splashPage);

  const result = new Map<string, StartupChunk>();
  for (const file of main) {
    if (entry.has(file)) continue;
    const group: StartupChunk = splash.has(file) ? "startup" : "app";
    for (const id of byFile.get(file)!.moduleIds) result.set(id, group);
  }
  return result;
}

/** A chunk as the build hands it over: with the style sheets that load with it. */
export type BuiltChunk = Pick<ChunkFacts, "fileName" | "imports"> & {
  name: string;
  viteMetadata?: { importedCss: Set<string> };
};

/** A link of the main window's document. */
export interface StartupLink {
  rel: "modulepreload" | "stylesheet";
  href: string;
}

/**
 * What the main window's document asks for as it opens: the start-up chunks and the chunks they
 * import, and their style sheets in the order they apply, but what the document already names.
 * The style sheets matter most: the build's preload helper imports a chunk only once the
 * chunk's style sheets have loaded, and asks for them only when the entry script runs, so without
 * them in the document both chunks would wait, fetched, for a style sheet asked for late.
 */
export function startupLinks(chunks: BuiltChunk[], base: string, html: string): StartupLink[] {
  const byFile = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const wanted = [
    ...loadedWith(
      byFile,
      chunks
        .filter((chunk) => chunk.name === "startup" || chunk.name === "app")
        .map((chunk) => chunk.fileName),
    ),
  ];
  const styles = new Set(
    wanted.flatMap((file) => [...(byFile.get(file)?.viteMetadata?.importedCss ?? [])]),
  );
  return [
    ...wanted.map((file) => ({ rel: "modulepreload" as const, href: base + file })),
    ...[...styles].map((file) => ({ rel: "stylesheet" as const, href: base + file })),
  ].filter(({ href }) => !html.includes(`"${href}"`));
}

const firstPass = "MARVEK_STARTUP_CHUNKS_FIRST_PASS";

/**
 * The build's chunks for what the windows load at start-up (above). `configFile` is the
 * configuration this plugin is part of, built once more, unwritten, for the first pass.
 */
export function startupChunks(configFile: string, roots: StartupRoots): Plugin {
  let active = false;
  let base = "/";
  return {
    name: "marvek-startup-chunks",
    apply: "build",
    configResolved(config) {
      base = config.base;
    },
    // The main window's document asks for both chunks and their style sheets as it opens, while
    // its entry script is still loading, rather than once the script has run and imported them.
    transformIndexHtml: {
      order: "post",
      handler(html, { filename, bundle }) {
        if (!active || !bundle || resolve(filename) !== roots.document) return;
        const chunks = Object.values(bundle).filter((item) => item.type === "chunk");
        return startupLinks(chunks, base, html).map(({ rel, href }) => ({
          tag: "link",
          attrs: { rel, crossorigin: true, href },
          injectTo: "head" as const,
        }));
      },
    },
    async config(config, env) {
      // A build of another page on this configuration (a test page) keeps the automatic split.
      const input = config.build?.rolldownOptions?.input;
      const documents =
        typeof input === "object" && !Array.isArray(input) ? Object.values(input) : [];
      if (process.env[firstPass] || !documents.includes(roots.document)) return;
      const outDir = mkdtempSync(join(tmpdir(), "marvek-first-pass-"));
      process.env[firstPass] = "1";
      let chunks: ChunkFacts[];
      try {
        const output = await build({
          configFile,
          mode: env.mode,
          logLevel: "silent",
          build: { write: false, outDir, emptyOutDir: false },
        });
        const outputs = Array.isArray(output) ? output : [output];
        chunks = outputs.flatMap((each) =>
          "output" in each ? each.output.filter((item) => item.type === "chunk") : [],
        );
      } finally {
        delete process.env[firstPass];
        rmSync(outDir, { recursive: true, force: true });
      }
      const groupOf = startupChunkOfModule(chunks, roots);
      active = true;
      return {
        build: {
          rolldownOptions: {
            output: {
              codeSplitting: {
                groups: [
                  {
                    name: (id: string) => groupOf.get(id) ?? null,
                    debugName: "startup",
                    // Only the modules listed: one also loaded with the entry script stays there.
                    includeDependenciesRecursively: false,
                  },
                ],
              },
            },
          },
        },
      };
    },
  };
}
