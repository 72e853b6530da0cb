import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as kit from "@radix-ui/react-icons";
import { createElement, type ComponentType } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, describe, expect, it } from "vitest";
import { splitIconModule } from "./radixIcons";

const require = createRequire(import.meta.url);
const manifest = require.resolve("@radix-ui/react-icons/package.json");
const { module } = JSON.parse(readFileSync(manifest, "utf8")) as { module: string };
const source = readFileSync(join(dirname(manifest), module), "utf8");
const split = splitIconModule(source);

// Where the icon modules are written to be loaded: inside the app, so that they find React.
const scratch = join(dirname(fileURLToPath(import.meta.url)), "node_modules/.radix-icons-test");
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

async function loadIcon(name: string): Promise<ComponentType<Record<string, unknown>>> {
  mkdirSync(scratch, { recursive: true });
  const file = join(scratch, `${name}.mjs`);
  writeFileSync(file, `${split.shared}${split.icons.get(name)}\nexport { ${name} };\n`);
  const loaded = (await import(/* @vite-ignore */ pathToFileURL(file).href)) as Record<
    string,
    ComponentType<Record<string, unknown>>
  >;
  return loaded[name];
}

describe("the icon kit in one module per icon", () => {
  it("has a module for every icon the kit exports, and for nothing else", () => {
    expect([...split.icons.keys()].sort()).toEqual(Object.keys(kit).sort());
  });

  it.each([
    ["Cross1Icon", {}],
    ["MinusIcon", { color: "red", className: "x" }],
    ["ExclamationTriangleIcon", { width: 20, "aria-hidden": true }],
    ["AccessibilityIcon", {}],
    ["ZoomOutIcon", { color: "#00928F" }],
  ])("draws %s as the kit does", async (name, props) => {
    const own = (kit as unknown as Record<string, ComponentType<Record<string, unknown>>>)[name];
    const icon = await loadIcon(name);
    expect(renderToStaticMarkup(createElement(icon, props))).toBe(
      renderToStaticMarkup(createElement(own, props)),
    );
  });

  it.each([
    ["an icon without code", source.replace(/^var MinusIcon = /m, "var MinusGlyph = ")],
    ["no export list", source.replace(/^export \{/m, "export default {")],
    ["no icon at all", "export { };\n"],
  ])("stops the build on %s", (_, changed) => {
    expect(() => splitIconModule(changed)).toThrow(/radixIcons/);
  });
});
