import { describe, expect, it } from "vitest";
import { drawInto, undefinedClasses } from "./splashPage";

describe("the splash document the build draws", () => {
  it("names every class of the drawing that no style sheet defines", () => {
    const sheets = [".radix-themes{}", "._page_1yljs_1{position:fixed}", "._arc_x2_3:hover{}"];
    const markup =
      '<div class="radix-themes"><div class="_page_1yljs_1 _logo_1yljs_7"><circle class="_arc_x2_3"></circle></div></div>';
    expect(undefinedClasses(markup, sheets)).toEqual(["_logo_1yljs_7"]);
    // A class is not defined by a longer one that starts with its name.
    expect(undefinedClasses('<p class="_page_1yljs"></p>', sheets)).toEqual(["_page_1yljs"]);
  });

  it("puts the drawing into the empty root and refuses a document without one", () => {
    expect(drawInto('<body><div id="root"></div></body>', "<svg></svg>")).toBe(
      '<body><div id="root"><svg></svg></div></body>',
    );
    expect(() => drawInto('<body><div id="app"></div></body>', "<svg></svg>")).toThrow(/empty/);
  });
});
