/** Joins the class names that are set, so a component's own class and the caller's both apply. */
export function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}
