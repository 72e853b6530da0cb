// The themed component kit ships one style sheet for all its components, utilities and colours
// (some 700 KB). This plugin cuts that sheet by the class each rule styles and has each of the
// kit's modules import the pieces for the classes it names, so a page's style sheets hold the
// rules of the components its chunks carry: the login screen's, not the editor's or the
// dialogs'. Rules that name no component or utility class (tokens, colours, keyframes, the theme
// root) stay together, with the theme root.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

const require = createRequire(import.meta.url);

/** Top-level blocks of compiled CSS: a rule, or an at-rule with its body. */
function topLevelBlocks(css: string): string[] {
  const blocks: string[] = [];
  let depth = 0;
  let start = 0;
  let quote = "";
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "/" && css[i + 1] === "*") i = css.indexOf("*/", i + 2) + 1;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) {
      blocks.push(css.slice(start, i + 1).trim());
      start = i + 1;
    } else if (c === ";" && depth === 0) {
      // @import, @charset: nothing of the kind is compiled into the sheet, but keep it whole.
      blocks.push(css.slice(start, i + 1).trim());
      start = i + 1;
    }
  }
  return blocks.filter(Boolean);
}

const componentClass = /\.(rt-[A-Z][A-Za-z]*)/;
const utilityClass = /\.(?:[a-z]+\\:)?-?(rt-r-[a-z-]+)/;

/** The group of one rule: its first component class, else its utility family, else "base". */
function groupOf(selector: string, families: string[]): string {
  const component = componentClass.exec(selector);
  if (component) return component[1];
  const utility = utilityClass.exec(selector);
  if (utility) {
    // The longest family that the class is, or that it starts: rt-r-min-h before rt-r-m.
    const family = families.find((f) => utility[1] === f || utility[1].startsWith(`${f}-`));
    if (family) return family;
  }
  return "base";
}

const breakpointClass = /\.(?:xs|sm|md|lg|xl)\\:-?(rt-r-[a-z-]+)/;

/**
 * Splits the sheet into groups, keeping each group's rules in the sheet's order. A rule for a
 * prop's value at a breakpoint (`.xs\:rt-r-gtc-2`) is left out unless some component is given that
 * prop by breakpoint (`responsive`).
 */
export function splitSheet(
  css: string,
  families: string[],
  responsive: Set<string>,
): Map<string, string[]> {
  const familyOf = (name: string) => families.find((f) => name === f || name.startsWith(`${f}-`));
  const groups = new Map<string, string[]>();
  const add = (group: string, text: string) => {
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group)!.push(text);
  };
  for (const block of topLevelBlocks(css)) {
    const head = block.slice(0, block.indexOf("{")).trim();
    if (/^@(media|supports)/.test(head)) {
      // A conditional block is cut too: each group gets the same condition around its rules.
      const inner = new Map<string, string[]>();
      for (const rule of topLevelBlocks(block.slice(block.indexOf("{") + 1, -1))) {
        const selector = rule.slice(0, rule.indexOf("{"));
        const atBreakpoint = breakpointClass.exec(selector);
        if (atBreakpoint && !responsive.has(familyOf(atBreakpoint[1]) ?? "")) continue;
        const group = groupOf(selector, families);
        if (!inner.has(group)) inner.set(group, []);
        inner.get(group)!.push(rule);
      }
      for (const [group, rules] of inner) add(group, `${head}{${rules.join("")}}`);
    } else if (head.startsWith("@")) {
      add("base", block);
    } else {
      add(groupOf(head, families), block);
    }
  }
  return groups;
}

const kitModule = /[\\/]@radix-ui[\\/]themes[\\/]dist[\\/]esm[\\/].*\.js$/;
// Class names inside any string of the module ("rt-BaseDialogOverlay rt-DialogOverlay" too).
const classLiteral = /(?<![\w-])(rt-[A-Za-z][\w-]*|radix-themes)(?![\w-])/g;

/** A prop of the kit with a utility class: `m:{type:…,className:"rt-r-m",…}`. */
const propDefinition = /\b([a-zA-Z]+):\{[^{}]*?className:"(rt-r-[a-z-]+)"[^{}]*\}/g;

/**
 * The names of the props that the page's components are given somewhere (`gap="2"`, `p={…}`), and of
 * those given by breakpoint (`columns={{ initial: "1", xs: "2" }}`).
 */
function propsGivenIn(dirs: string[]): { given: Set<string>; byBreakpoint: Set<string> } {
  const given = new Set<string>();
  const byBreakpoint = new Set<string>();
  const visit = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "node_modules" && !entry.name.startsWith(".")) visit(path);
        continue;
      }
      if (!entry.name.endsWith(".tsx") || entry.name.endsWith(".test.tsx")) continue;
      const text = readFileSync(path, "utf8");
      for (const m of text.matchAll(/\s([a-zA-Z]+)=[{"]/g)) given.add(m[1]);
      for (const m of text.matchAll(/\s([a-zA-Z]+)=\{\{\s*(?:initial|xs|sm|md|lg|xl)\s*:/g))
        byBreakpoint.add(m[1]);
    }
  };
  for (const dir of new Set(dirs)) visit(dir);
  return { given, byBreakpoint };
}

export function radixStylesByComponent(cacheDir: string, sourceDir: string): Plugin {
  const sheetPath = require.resolve("@radix-ui/themes/styles.css");
  const esmDir = join(dirname(sheetPath), "dist", "esm");
  let files = new Map<string, string>();
  let unused = new Set<string>();
  // The page being built may be another than the application's (the browser tests' pages).
  let root = sourceDir;

  return {
    name: "radix-styles-by-component",
    enforce: "pre",
    configResolved(config) {
      root = config.root;
    },
    buildStart() {
      // The utility families are the class names that the kit's props give. A family whose
      // prop no component of ours is given, and that has no default, has no element to style.
      const families = new Set<string>();
      const needed = new Set<string>();
      const responsive = new Set<string>();
      const { given, byBreakpoint } = propsGivenIn([sourceDir, root]);
      for (const file of readdirSync(esmDir, { recursive: true, encoding: "utf8" })) {
        if (!file.endsWith(".js")) continue;
        const text = readFileSync(join(esmDir, file), "utf8");
        for (const m of text.matchAll(/["'](rt-r-[a-z-]+)["']/g)) families.add(m[1]);
        for (const [definition, prop, family] of text.matchAll(propDefinition)) {
          if (given.has(prop) || definition.includes("default:")) needed.add(family);
          if (byBreakpoint.has(prop)) responsive.add(family);
        }
      }
      unused = new Set([...families].filter((family) => !needed.has(family)));
      const ordered = [...families].sort((a, b) => b.length - a.length);
      rmSync(cacheDir, { recursive: true, force: true });
      mkdirSync(cacheDir, { recursive: true });
      files = new Map();
      for (const [group, blocks] of splitSheet(
        readFileSync(sheetPath, "utf8"),
        ordered,
        responsive,
      )) {
        const file = join(cacheDir, `${group}.css`);
        writeFileSync(file, blocks.join("\n"));
        files.set(group, file);
      }
      // The theme root's class brings the shared rules.
      files.set("radix-themes", files.get("base")!);
    },
    transform(code, id) {
      if (!kitModule.test(id)) return null;
      const imports = new Set<string>();
      for (const [, name] of code.matchAll(classLiteral)) {
        const file = files.get(name);
        if (file && !unused.has(name)) imports.add(file);
      }
      if (!imports.size) return null;
      const head = [...imports].map((file) => `import ${JSON.stringify(file)};`).join("");
      return { code: head + code, map: null };
    },
  };
}
