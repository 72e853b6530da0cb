import { describe, expect, it } from "vitest";
import {
  kitValueClass,
  propsGivenIn,
  splitSheet,
  withoutColorTokens,
  valuesOfExpression,
  type UsedValues,
} from "./radixStyles";

const families = ["rt-r-mt", "rt-r-m", "rt-r-gap"];
// Given: mt 2 and auto, m -1, gap 3; the colours teal and gray. Other families are not traced.
const given = new Set(["rt-r-mt-2", "rt-r-mt-auto", "-rt-r-m-1", "rt-r-gap-3"]);
const used: UsedValues = {
  utility: (name) =>
    given.has(name) || !families.some((f) => name.replace(/^-/, "").startsWith(`${f}-`)),
  color: (name) => name === "teal" || name === "gray",
};
const cut = (css: string) =>
  Object.fromEntries(
    [...splitSheet(css, families, new Set(), used)].map(([g, r]) => [g, r.join("")]),
  );

describe("the kit's sheet cut to what is given", () => {
  it("keeps of a list the selectors of given values, the family's own and the unnumbered", () => {
    expect(cut(".rt-r-m, .rt-r-m-1, .-rt-r-m-1, .-rt-r-m-2 { margin: 0 }")).toEqual({
      "rt-r-m": ".rt-r-m,\n.-rt-r-m-1 { margin: 0 }",
    });
    expect(cut(".rt-r-mt-2{a:b}.rt-r-mt-3{a:c}.rt-r-mt-auto{a:d}")).toEqual({
      "rt-r-mt": ".rt-r-mt-2{a:b}.rt-r-mt-auto{a:d}",
    });
  });

  it("cuts inside a condition, and leaves out a condition with nothing left", () => {
    expect(
      cut(
        "@media (min-width: 520px) { .xs\\:rt-r-gap-3 { gap: 1px } .xs\\:rt-r-gap-4 { gap: 2px } }",
      ),
    ).toEqual({});
    const responsive = splitSheet(
      "@media (min-width: 520px) { .xs\\:rt-r-gap-3 { gap: 1px } .xs\\:rt-r-gap-4 { gap: 2px } }",
      families,
      new Set(["rt-r-gap"]),
      used,
    );
    expect([...responsive]).toEqual([
      ["rt-r-gap", ["@media (min-width: 520px){.xs\\:rt-r-gap-3 { gap: 1px }}"]],
    ]);
  });

  it("leaves out the accent colours no component is given, but not a selector that excludes one", () => {
    const css =
      "[data-accent-color='teal']{--a:1}[data-accent-color='lime']{--a:2}" +
      "[data-accent-color]:where(:not([data-accent-color=''], [data-accent-color='lime'])){--b:1}" +
      ".rt-Button:where(.rt-r-size-4){--c:1}";
    expect(cut(css)).toEqual({
      base:
        "[data-accent-color='teal']{--a:1}" +
        "[data-accent-color]:where(:not([data-accent-color=''], [data-accent-color='lime'])){--b:1}",
      "rt-Button": ".rt-Button:where(.rt-r-size-4){--c:1}",
    });
  });
});

describe("the tokens of colours no component is given", () => {
  const groups = () =>
    new Map([
      [
        "base",
        [
          ":root{--lime-1:#efe;--lime-2:var(--lime-1);--plum-1:#fef;--mint-1:#eff;--space-1:4px}",
          "@supports (color: color(display-p3 1 1 1)){:root{--lime-1:color(display-p3 1 1 1);--plum-1:#fef}}",
        ],
      ],
      ["rt-Badge", [".rt-Badge{color:var(--plum-1)}"]],
    ]);

  it("leaves out the tokens of an unused colour that only its own tokens refer to", () => {
    expect(withoutColorTokens(groups(), new Set(["lime"]), [])).toEqual(
      new Map([
        [
          "base",
          [
            ":root{--plum-1:#fef;--mint-1:#eff;--space-1:4px}",
            "@supports (color: color(display-p3 1 1 1)){:root{--plum-1:#fef}}",
          ],
        ],
        ["rt-Badge", [".rt-Badge{color:var(--plum-1)}"]],
      ]),
    );
  });

  it("keeps those that a rule of the kit's or a sheet of the page's refers to", () => {
    expect(withoutColorTokens(groups(), new Set(["plum"]), [])).toEqual(groups());
    expect(
      withoutColorTokens(groups(), new Set(["lime"]), [".a { color: var(--lime-1) }"]),
    ).toEqual(groups());
  });
});

describe("the class of a prop's value", () => {
  const margin = { prop: "m", className: "rt-r-m", values: ["0", "2", "-2"] };
  const justify = {
    prop: "justify",
    className: "rt-r-jc",
    values: ["start", "between"],
    parseValue: (value: string) => (value === "between" ? "space-between" : value),
  };
  it.each([
    [margin, "2", "rt-r-m-2"],
    [margin, "-2", "-rt-r-m-2"],
    [margin, "7px", undefined],
    [justify, "between", "rt-r-jc-space-between"],
    [justify, "start", "rt-r-jc-start"],
  ])("%o %s is %s", (definition, value, name) => {
    expect(kitValueClass(definition, value)).toBe(name);
  });
});

describe("the values a prop is given", () => {
  it.each([
    [`"2"`, ["2"]],
    [`'auto'`, ["auto"]],
    [`wide ? "2" : '4'`, ["2", "4"]],
    [`{ initial: "1", xs: "2" }`, ["1", "2"]],
    [`size`, undefined],
    [`wide ? size : "2"`, undefined],
    [`{ initial: size }`, undefined],
    [`\`\${n}\``, undefined],
  ])("%s gives %j", (expression, values) => {
    expect(valuesOfExpression(expression)).toEqual(values);
  });

  it("reads JSX attributes and the traced props of objects, and marks a prop given an unknown value", () => {
    const given = propsGivenIn(
      [
        {
          text: `<Flex gap="2" mt={wide ? "1" : "3"} columns={{ initial: "1", sm: "2" }} p={pad} />`,
          jsx: true,
        },
        { text: `const look = { gap: "5", mb: spacing, title: "x" };`, jsx: false },
        { text: `const defs = { px: padding.px };`, jsx: false },
      ],
      new Set(["gap", "mt", "mb", "p", "px", "columns"]),
    );
    expect(given.values).toEqual(
      new Map([
        ["gap", new Set(["2", "5"])],
        ["mt", new Set(["1", "3"])],
        ["columns", new Set(["1", "2"])],
      ]),
    );
    expect(given.open).toEqual(new Set(["p", "mb"]));
    expect(given.byBreakpoint).toEqual(new Set(["columns"]));
    expect(given.given).toEqual(new Set(["gap", "mt", "columns", "p"]));
  });
});
