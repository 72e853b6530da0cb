// The themed component kit ships one style sheet for all its components, utilities and colours
// (some 700 KB). This plugin cuts that sheet by the class each rule styles and has each of the
// kit's modules import the pieces for the classes it names, so a page's style sheets hold the
// rules of the components its chunks carry: the login screen's, not the editor's or the
// dialogs'. Rules that name no component or utility class (tokens, colours, keyframes, the theme
// root) stay together, with the theme root.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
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

/** The selectors of a list, split at its top-level commas (not those inside `:where(…)`). */
function selectorParts(selector: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < selector.length; i++) {
    const c = selector[i];
    if (c === "\\") i++;
    else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === "," && depth === 0) {
      parts.push(selector.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(selector.slice(start));
  return parts;
}

/** A utility class, at a breakpoint or not: `.rt-r-mt-4`, `.-rt-r-m-2`, `.xs\:rt-r-jc-end`. */
const utilityClassName = /\.(?:[a-z]+\\:)?(-?rt-r-[\w-]+)/g;

/** An accent colour that a selector asks for: `[data-accent-color='amber']`. */
const accentColorAttribute = /\[data-accent-color=['"]?([a-z]+)['"]?\]/g;

/** What the page's components can be given, as the selectors of the kit's rules name it. */
export interface UsedValues {
  /** Whether the utility class of a prop's value is given (`rt-r-mt-2`, `-rt-r-m-2`). */
  utility(name: string): boolean;
  /** Whether an accent colour is given. */
  color(name: string): boolean;
}

/**
 * Whether a selector can match anything: not if it names the class of a prop's value that no
 * component is given, or an accent colour that none is.
 */
function selectsUsedValues(selector: string, used: UsedValues): boolean {
  // What a selector asks not to be (`:not([data-accent-color='gray'])`) cannot rule it out.
  let asked = selector;
  for (let at = asked.indexOf(":not("); at >= 0; at = asked.indexOf(":not(")) {
    let depth = 0;
    let end = at + 4;
    for (; end < asked.length; end++) {
      if (asked[end] === "(") depth++;
      else if (asked[end] === ")" && --depth === 0) break;
    }
    asked = asked.slice(0, at) + asked.slice(end + 1);
  }
  for (const [, name] of asked.matchAll(utilityClassName)) if (!used.utility(name)) return false;
  for (const [, color] of asked.matchAll(accentColorAttribute))
    if (!used.color(color)) return false;
  return true;
}

/** The rule without the selectors of its list that select no used value; "" when none is left. */
function withUsedSelectors(rule: string, used: UsedValues): string {
  const open = rule.indexOf("{");
  const parts = selectorParts(rule.slice(0, open));
  const kept = parts.filter((part) => selectsUsedValues(part, used));
  if (kept.length === parts.length) return rule;
  if (!kept.length) return "";
  return kept.map((part) => part.trim()).join(",\n") + " " + rule.slice(open);
}

/**
 * Splits the sheet into groups, keeping each group's rules in the sheet's order. A rule for a
 * prop's value at a breakpoint (`.xs\:rt-r-gtc-2`) is left out unless some component is given that
 * prop by breakpoint (`responsive`), and so is a selector of a prop's value or an accent colour
 * that no component is given (`used`; `.rt-r-mt-7`, `.-rt-r-m-2`, `[data-accent-color='lime']`).
 */
export function splitSheet(
  css: string,
  families: string[],
  responsive: Set<string>,
  used: UsedValues = { utility: () => true, color: () => true },
): Map<string, string[]> {
  const familyOf = (name: string) => families.find((f) => name === f || name.startsWith(`${f}-`));
  const groups = new Map<string, string[]>();
  const add = (group: string, text: string) => {
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group)!.push(text);
  };
  for (const whole of topLevelBlocks(css)) {
    const block = whole.startsWith("@") ? whole : withUsedSelectors(whole, used);
    if (!block) continue;
    const head = block.slice(0, block.indexOf("{")).trim();
    if (/^@(media|supports)/.test(head)) {
      // A conditional block is cut too: each group gets the same condition around its rules.
      const inner = new Map<string, string[]>();
      for (const whole of topLevelBlocks(block.slice(block.indexOf("{") + 1, -1))) {
        const rule = withUsedSelectors(whole, used);
        if (!rule) continue;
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

/** A quoted text: its value in group 1 or 2. */
const quoted = /^\s*(?:"([^"]*)"|'([^']*)')\s*$/;

/**
 * The texts that a prop's expression can give (`"2"`, `wide ? "2" : "4"`,
 * `{ initial: "1", xs: "2" }`), or undefined when it can give another (`{size}`, `{n + 1}`).
 */
export function valuesOfExpression(expression: string): string[] | undefined {
  const literal = quoted.exec(expression);
  if (literal) return [literal[1] ?? literal[2]];
  const choice = /^\s*[^?"'{}]+\?\s*("[^"]*"|'[^']*')\s*:\s*("[^"]*"|'[^']*')\s*$/.exec(expression);
  if (choice) return [choice[1].slice(1, -1), choice[2].slice(1, -1)];
  const byBreakpoint =
    /^\s*\{((?:\s*(?:initial|xs|sm|md|lg|xl)\s*:\s*(?:"[^"]*"|'[^']*')\s*,?)+)\s*\}\s*$/.exec(
      expression,
    );
  if (byBreakpoint)
    return [...byBreakpoint[1].matchAll(/"([^"]*)"|'([^']*)'/g)].map((m) => m[1] ?? m[2]);
  return undefined;
}

/** The text between the brace at `open` and its partner. */
function braced(text: string, open: number): string {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return text.slice(open + 1, i);
  }
  return text.slice(open + 1);
}

/** What the page's components are given, as far as the source says. */
export interface GivenProps {
  /** Props given somewhere (`gap="2"`, `p={…}`). */
  given: Set<string>;
  /** Props given by breakpoint (`columns={{ initial: "1", xs: "2" }}`). */
  byBreakpoint: Set<string>;
  /** The texts given to each prop, where the source shows them. */
  values: Map<string, Set<string>>;
  /** Props given, somewhere, a value that the source does not show (`size={size}`). */
  open: Set<string>;
}

/**
 * Reads what the page's components are given: JSX attributes in `.tsx` files, and for the props
 * in `traced`, also `name: value` pairs in any source (objects spread as props, the kit's own
 * components giving each other props).
 */
export function propsGivenIn(
  files: { text: string; jsx: boolean; minified?: boolean }[],
  traced: Set<string>,
): GivenProps {
  const given = new Set<string>();
  const byBreakpoint = new Set<string>();
  const values = new Map<string, Set<string>>();
  const open = new Set<string>();
  const giveValues = (prop: string, texts: string[] | undefined) => {
    if (!texts) open.add(prop);
    else for (const text of texts) values.set(prop, (values.get(prop) ?? new Set()).add(text));
  };
  for (const { text, jsx, minified } of files) {
    if (jsx) {
      for (const m of text.matchAll(/\s([a-zA-Z]+)=([{"'])/g)) {
        const prop = m[1];
        given.add(prop);
        const at = m.index + m[0].length - 1;
        const expression =
          m[2] === "{" ? braced(text, at) : text.slice(at, text.indexOf(m[2], at + 1) + 1);
        if (m[2] === "{" && /^\s*\{\s*(?:initial|xs|sm|md|lg|xl)\s*:/.test(expression))
          byBreakpoint.add(prop);
        if (traced.has(prop)) giveValues(prop, valuesOfExpression(expression));
      }
    }
    for (const m of text.matchAll(
      /(?<![\w$.-])([a-zA-Z]+)\s*:\s*("[^"\n]*"|'[^'\n]*'|[A-Za-z_$][\w$]*\.[a-zA-Z]+\b|[^\s"'{])/g,
    )) {
      if (!traced.has(m[1])) continue;
      // A definition that borrows another's (`gap: flexProps.gap`) gives no value.
      if (m[2].endsWith(`.${m[1]}`)) continue;
      giveValues(m[1], valuesOfExpression(m[2]));
    }
    // A shorthand property (`{ gap, size }`) gives whatever its variable holds (minified code
    // has none of a prop's name).
    if (!minified)
      for (const m of text.matchAll(/[{,]\s*([a-zA-Z]+)\s*(?=[,}])/g))
        if (traced.has(m[1])) open.add(m[1]);
  }
  return { given, byBreakpoint, values, open };
}

/** One of the kit's prop definitions with a utility class. */
export interface KitPropDefinition {
  prop: string;
  className: string;
  values?: readonly string[];
  parseValue?: (value: string) => string;
}

/** The kit's prop definitions with a utility class, from its `*.props.js` and `*.prop.js` modules. */
async function kitPropDefinitions(esmDir: string): Promise<KitPropDefinition[]> {
  const definitions: KitPropDefinition[] = [];
  for (const file of readdirSync(esmDir, { recursive: true, encoding: "utf8" })) {
    if (!/\.props?\.js$/.test(file)) continue;
    const module = (await import(pathToFileURL(join(esmDir, file)).href)) as Record<
      string,
      unknown
    >;
    for (const [name, exported] of Object.entries(module)) {
      if (!/PropDefs?$/.test(name) || !exported || typeof exported !== "object") continue;
      for (const [prop, definition] of Object.entries(exported as Record<string, unknown>)) {
        const { className, values, parseValue } = (definition ?? {}) as Partial<KitPropDefinition>;
        if (typeof className === "string" && className.startsWith("rt-r-"))
          definitions.push({ prop, className, values, parseValue });
      }
    }
  }
  return definitions;
}

/**
 * The class that the kit gives a value of the prop (`mt` "-2": `-rt-r-mt-2`, `justify` "between":
 * `rt-r-jc-space-between`), as its responsive class names do; none for a value outside the prop's
 * list, which it gives as a custom property.
 */
export function kitValueClass(definition: KitPropDefinition, value: string): string | undefined {
  if (!definition.values?.includes(value)) return undefined;
  const parsed = definition.parseValue ? definition.parseValue(value) : value;
  return parsed.startsWith("-")
    ? `-${definition.className}-${parsed.slice(1)}`
    : `${definition.className}-${parsed}`;
}

/** The declarations of a rule or of each rule of a conditional block, `keep` asked of each. */
function withDeclarations(block: string, keep: (declaration: string) => boolean): string {
  const open = block.indexOf("{");
  if (/^@(media|supports)/.test(block)) {
    const inner = topLevelBlocks(block.slice(open + 1, -1)).map((rule) =>
      withDeclarations(rule, keep),
    );
    return `${block.slice(0, open)}{${inner.join("")}}`;
  }
  if (block.startsWith("@")) return block;
  const declarations = block.slice(open + 1, block.lastIndexOf("}")).split(";");
  const kept = declarations.filter((declaration) => keep(declaration));
  return kept.length === declarations.length ? block : `${block.slice(0, open)}{${kept.join(";")}}`;
}

/**
 * The groups without the tokens of the accent colours in `unused` (`--lime-9: …`) that nothing
 * but a colour's own tokens refers to: neither another rule of the kit's nor `elsewhere` (the
 * page's own style sheets and sources).
 */
export function withoutColorTokens(
  groups: Map<string, string[]>,
  unused: Set<string>,
  elsewhere: string[],
): Map<string, string[]> {
  const tokenOf = (property: string) => /^\s*--([a-z]+)-/.exec(property)?.[1];
  const referred = new Set<string>();
  for (const text of elsewhere)
    for (const [, color] of text.matchAll(/--([a-z]+)-/g))
      if (unused.has(color)) referred.add(color);
  for (const blocks of groups.values())
    for (const block of blocks)
      withDeclarations(block, (declaration) => {
        const colon = declaration.indexOf(":");
        const own = tokenOf(declaration.slice(0, colon + 1));
        for (const [, color] of declaration.slice(colon + 1).matchAll(/var\(--([a-z]+)-/g))
          if (color !== own && unused.has(color)) referred.add(color);
        return true;
      });
  const cut = new Set([...unused].filter((color) => !referred.has(color)));
  if (!cut.size) return groups;
  const keep = (declaration: string) => {
    const color = tokenOf(declaration.slice(0, declaration.indexOf(":") + 1));
    return !color || !cut.has(color);
  };
  return new Map(
    [...groups].map(([group, blocks]) => [group, blocks.map((b) => withDeclarations(b, keep))]),
  );
}

/** The kit's accent colours, from the module that exports them as `accentColors`. */
function accentColorsOf(module: string): Set<string> {
  const name = /\b([\w$]+) as accentColors\b/.exec(module)?.[1];
  const list =
    name && new RegExp(`(?<![\\w$])${name.replace("$", "\\$")}=\\[([^\\]]*)\\]`).exec(module);
  return new Set(list ? [...list[1].matchAll(/"([a-z]+)"/g)].map((m) => m[1]) : []);
}

/** The style sheets under the folders. */
function sheetsIn(dirs: string[]): string[] {
  const sheets: string[] = [];
  const visit = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "node_modules" && !entry.name.startsWith(".")) visit(path);
      } else if (entry.name.endsWith(".css")) sheets.push(readFileSync(path, "utf8"));
    }
  };
  for (const dir of new Set(dirs)) visit(dir);
  return sheets;
}

/** The `.ts` and `.tsx` sources under the folders, tests left out. */
function sourcesIn(dirs: string[]): { text: string; jsx: boolean }[] {
  const files: { text: string; jsx: boolean }[] = [];
  const visit = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "node_modules" && !entry.name.startsWith(".")) visit(path);
        continue;
      }
      if (!/\.tsx?$/.test(entry.name) || /\.test\.tsx?$/.test(entry.name)) continue;
      files.push({ text: readFileSync(path, "utf8"), jsx: entry.name.endsWith(".tsx") });
    }
  };
  for (const dir of new Set(dirs)) visit(dir);
  return files;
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
    async buildStart() {
      // The utility families are the class names that the kit's props give. A family whose
      // prop no component of ours is given, and that has no default, has no element to style;
      // nor has the class of a value (`rt-r-mt-7`, `rt-r-jc-space-between`) that no component
      // is given, by us or by the kit's own components, and that is no default.
      const kit: string[] = [];
      for (const file of readdirSync(esmDir, { recursive: true, encoding: "utf8" })) {
        // The helper that takes a component's margins apart hands on what it was given.
        if (!file.endsWith(".js") || file.endsWith("extract-margin-props.js")) continue;
        kit.push(readFileSync(join(esmDir, file), "utf8"));
      }
      const families = new Set<string>();
      const definitions: { prop: string; family: string; definition: string }[] = [];
      for (const text of kit) {
        for (const m of text.matchAll(/["'](rt-r-[a-z-]+)["']/g)) families.add(m[1]);
        for (const [definition, prop, family] of text.matchAll(propDefinition))
          definitions.push({ prop, family, definition });
      }
      // A component's size is the kit's own affair: it maps one component's size onto another's.
      const propsOf = new Map<string, Set<string>>();
      for (const { prop, family } of definitions)
        if (family !== "rt-r-size")
          propsOf.set(family, (propsOf.get(family) ?? new Set()).add(prop));
      const kitDefinitions = (await kitPropDefinitions(esmDir)).filter(
        (definition) => definition.className !== "rt-r-size",
      );
      const tracedProps = new Set([
        ...[...propsOf.values()].flatMap((props) => [...props]),
        ...kitDefinitions.map((definition) => definition.prop),
      ]);
      // The application's own build is rooted above its sources, beside its build's own files.
      const sources = sourcesIn(sourceDir.startsWith(`${root}/`) ? [sourceDir] : [sourceDir, root]);
      const ours = propsGivenIn(sources, tracedProps);
      const theKit = propsGivenIn(
        kit.map((text) => ({ text, jsx: false, minified: true })),
        tracedProps,
      );

      const needed = new Set<string>();
      const responsive = new Set<string>();
      const defaults = new Map<string, Set<string>>();
      for (const { prop, family, definition } of definitions) {
        const fallback = /default:"([^"]*)"/.exec(definition);
        if (ours.given.has(prop) || fallback || definition.includes("default:")) needed.add(family);
        if (ours.byBreakpoint.has(prop)) responsive.add(family);
        if (fallback) defaults.set(prop, (defaults.get(prop) ?? new Set()).add(fallback[1]));
      }
      // Every colour is a text in the source that gives it (`color="red"`, `troubled ? "red" :
      // "gray"`, a type's union), so a colour named in no text of ours is given to no component.
      const colors = new Set<string>();
      const palette = accentColorsOf(readFileSync(join(esmDir, "props", "color.prop.js"), "utf8"));
      for (const { text } of sources)
        for (const m of text.matchAll(/["']([a-z]+)["']/g)) if (palette.has(m[1])) colors.add(m[1]);
      for (const text of kit) {
        for (const m of text.matchAll(/(?<![\w$.-])(?:color|accentColor):"([a-z]+)"/g))
          colors.add(m[1]);
        for (const m of text.matchAll(/accentColor:\{[^{}]*default:"([a-z]+)"/g)) colors.add(m[1]);
      }
      // The class of each value given, as the kit makes it (kitValueClass); a family with a prop
      // given a value that the source does not show keeps every value's class.
      const ordered = [...families].sort((a, b) => b.length - a.length);
      const traced = new Set<string>();
      const open = new Set<string>();
      const given = new Set<string>();
      for (const definition of kitDefinitions) {
        const { prop, className: family } = definition;
        traced.add(family);
        if (ours.open.has(prop) || theKit.open.has(prop)) open.add(family);
        const values = [ours.values, theKit.values, defaults].flatMap((source) => [
          ...(source.get(prop) ?? []),
        ]);
        for (const value of values) {
          const name = kitValueClass(definition, value);
          if (name) given.add(name);
        }
      }
      const used: UsedValues = {
        utility(name) {
          const bare = name.startsWith("-") ? name.slice(1) : name;
          const family = ordered.find((f) => bare === f || bare.startsWith(`${f}-`));
          if (!family || bare === family || !traced.has(family) || open.has(family)) return true;
          return given.has(name);
        },
        // A palette that this code cannot read keeps every colour.
        color: (name) => !palette.size || colors.has(name),
      };
      unused = new Set([...families].filter((family) => !needed.has(family)));
      rmSync(cacheDir, { recursive: true, force: true });
      mkdirSync(cacheDir, { recursive: true });
      files = new Map();
      // The tokens of the colours no component is given go too (some 4 KB of each colour's
      // scales in every theme), unless a style sheet of ours refers to them.
      const pageSheets = sheetsIn(
        sourceDir.startsWith(`${root}/`) ? [sourceDir] : [sourceDir, root],
      );
      const groups = withoutColorTokens(
        splitSheet(readFileSync(sheetPath, "utf8"), ordered, responsive, used),
        new Set(palette.size ? [...palette].filter((color) => !colors.has(color)) : []),
        [...pageSheets, ...sources.map((file) => file.text)],
      );
      for (const [group, blocks] of groups) {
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
