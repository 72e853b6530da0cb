// The splash window's document (splash.html, served for its route "/splash"): the build draws the
// splash page into it, so that the window shows the drawing, already playing, from its first
// frame, before the scripts have loaded; the scripts then add only the version line. The page is
// rendered by the application's own component, loaded through a development server on the same
// configuration, so its style classes are those of the build's style sheets (checked below).
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { createServer, type Plugin } from "vite";

const emptyRoot = '<div id="root"></div>';

/** Every class of `markup` must be defined by a style sheet of the build. */
export function undefinedClasses(markup: string, styleSheets: string[]): string[] {
  const classes = new Set(
    [...markup.matchAll(/\sclass="([^"]*)"/g)].flatMap((match) => match[1].split(/\s+/)),
  );
  const defined = (name: string) =>
    styleSheets.some((sheet) =>
      new RegExp(`\\.${name.replace(/[-_]/g, "\\$&")}(?![\\w-])`).test(sheet),
    );
  return [...classes].filter((name) => name && !defined(name));
}

/** Puts `markup` into the page's empty root. */
export function drawInto(html: string, markup: string): string {
  if (!html.includes(emptyRoot)) throw new Error(`The splash document has no empty ${emptyRoot}`);
  return html.replace(emptyRoot, `<div id="root">${markup}</div>`);
}

export function splashPage(configFile: string): Plugin {
  let outDir = "";
  return {
    name: "marvek-splash-page",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    async closeBundle() {
      // A build of another page on this configuration (a test page) has no splash document.
      const file = join(outDir, "splash.html");
      if (!existsSync(file)) return;
      const server = await createServer({
        configFile,
        logLevel: "error",
        appType: "custom",
        server: { middlewareMode: true, hmr: false, ws: false },
        optimizeDeps: { noDiscovery: true, include: [] },
      });
      let markup: string;
      try {
        const { SplashPage } = (await server.ssrLoadModule(
          join(dirname(configFile), "src/Splash.tsx"),
        )) as {
          SplashPage: () => unknown;
        };
        markup = renderToStaticMarkup(createElement(SplashPage as never));
      } finally {
        await server.close();
      }
      const assets = join(outDir, "assets");
      const styleSheets = readdirSync(assets)
        .filter((file) => file.endsWith(".css"))
        .map((file) => readFileSync(join(assets, file), "utf8"));
      const missing = undefinedClasses(markup, styleSheets);
      if (missing.length)
        throw new Error(
          `The splash page uses classes no style sheet of the build defines: ${missing.join(", ")}`,
        );
      writeFileSync(file, drawInto(readFileSync(file, "utf8"), markup));
    },
  };
}
