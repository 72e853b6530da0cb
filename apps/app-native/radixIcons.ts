// The icon kit ships all its icons in one module, so a build keeps every icon that any page uses
// in the one chunk that holds that module, and the login screen loaded the chat's and the
// dialogs' icons with its own three. This plugin serves the module as re-exports of one module
// per icon, each made of the kit's own code for that icon, so every chunk carries the icons its
// components use. The build fails if the kit's module no longer has the expected shape.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import type { Plugin } from "vite";

const require = createRequire(import.meta.url);
const prefix = "radix-icon:";

interface IconModule {
  /** What every icon module starts with: the imports and the helper they share. */
  shared: string;
  /** Each icon's own code by the icon's name. */
  icons: Map<string, string>;
}

/** The kit's module cut into the shared part and one piece per icon. */
export function splitIconModule(source: string): IconModule {
  const firstIcon = source.indexOf("var _excluded");
  const exportAt = source.lastIndexOf("\nexport {");
  if (firstIcon < 0 || exportAt < firstIcon) throw new Error("radixIcons: unexpected module shape");
  const shared = source.slice(0, firstIcon);
  const exported = /^export \{([^}]*)\};/m.exec(source.slice(exportAt + 1));
  if (!exported) throw new Error("radixIcons: the module's export list is missing");
  const names = exported[1].split(",").map((name) => name.trim());

  const icons = new Map<string, string>();
  const pieces = source.slice(firstIcon, exportAt).split(/(?=^var _excluded)/m);
  for (const piece of pieces) {
    const declared = /^var (\w+) = \/\*#__PURE__\*\/forwardRef\(/m.exec(piece);
    if (!declared || icons.has(declared[1])) {
      throw new Error(`radixIcons: unexpected icon code: ${piece.slice(0, 80)}`);
    }
    icons.set(declared[1], piece);
  }
  const missing = names.filter((name) => !icons.has(name));
  if (missing.length > 0 || icons.size !== names.length) {
    throw new Error(`radixIcons: icons and exports differ (${missing.join(", ")})`);
  }
  return { shared, icons };
}

export function radixIconsPerModule(): Plugin {
  const manifest = require.resolve("@radix-ui/react-icons/package.json");
  const { module } = JSON.parse(readFileSync(manifest, "utf8")) as { module: string };
  const file = join(dirname(manifest), module);
  let split: IconModule | undefined;
  const iconModule = () => (split ??= splitIconModule(readFileSync(file, "utf8")));

  return {
    name: "radix-icons-per-module",
    apply: "build",
    enforce: "pre",
    resolveId(source) {
      return source.startsWith(prefix) ? `\0${source}` : null;
    },
    load(id) {
      if (id === file) {
        return [...iconModule().icons.keys()]
          .map((name) => `export { ${name} } from "${prefix}${name}";`)
          .join("\n");
      }
      if (id.startsWith(`\0${prefix}`)) {
        const name = id.slice(prefix.length + 1);
        const code = iconModule().icons.get(name);
        if (code === undefined) throw new Error(`radixIcons: no icon ${name}`);
        return {
          code: `${iconModule().shared}${code}\nexport { ${name} };\n`,
          moduleSideEffects: false,
        };
      }
      return null;
    },
  };
}
