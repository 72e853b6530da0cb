import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**", "src-nimbo/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [
      js.configs.recommended,
      tseslint.configs.recommendedTypeChecked,
      tseslint.configs.stylisticTypeChecked,
      reactHooks.configs.flat.recommended,
    ],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // The rest of the front end reaches the host only through the platform's public face.
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^|/)platform/(?!index$|testing/)",
              message: "Import from the platform's index (or platform/testing in tests).",
            },
          ],
        },
      ],
    },
  },
  {
    // The platform itself and the page start-up.
    files: ["src/platform/**", "src/main.tsx"],
    rules: { "no-restricted-imports": "off" },
  },
  {
    files: ["**/*.test.{ts,tsx}", "src/**/testing/*", "vitest.setup.ts"],
    rules: {
      // Tests hand-build host answers and reach into the fake host.
      "@typescript-eslint/no-non-null-assertion": "off",
      // The host rejects with plain values (texts, records, null), so fake handlers throw them.
      "@typescript-eslint/only-throw-error": "off",
    },
  },
);
