// What a person would see wrong on the screen, asked of the page: a control outside the window,
// cut by a box that hides its overflow, or covered by something else at its centre (what a click
// there would reach). A control scrolled out of a scroll area's view is not a fault: it can be
// scrolled to. Controls faded out until hovered (a section's copy button) are left out, and so is
// the page behind an open modal dialog.

/** One fault: the control's text or label, and what is wrong. */
export interface LayoutProblem {
  control: string;
  problem: string;
}

/** A script for `executeScript`: returns the `LayoutProblem`s of the page as it is. */
export const layoutProblems = `
  const W = document.documentElement.clientWidth, H = document.documentElement.clientHeight;
  const problems = [];
  const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 60);
  const faded = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.opacity === "0" || s.visibility === "hidden" || s.display === "none") return true;
    }
    return false;
  };
  // With a modal dialog open, the page behind it is out of reach by design: only the dialog counts.
  const modal = [...document.querySelectorAll('[role=dialog][data-state=open], [role=alertdialog][data-state=open]')].pop();
  const controls = (modal ?? document).querySelectorAll(
    'button, a[href], [role=button], [role=tab], [role=combobox], input:not([type=hidden]), textarea, select',
  );
  for (const el of controls) {
    if (el.closest("[aria-hidden=true]") || faded(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const label = name(el);
    let scrolledAway = false;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      const clips = [s.overflowX, s.overflowY].some((o) => o !== "visible");
      if (!clips) continue;
      const pr = p.getBoundingClientRect();
      const inside = r.left >= pr.left - 0.5 && r.right <= pr.right + 0.5 && r.top >= pr.top - 0.5 && r.bottom <= pr.bottom + 0.5;
      if (inside) continue;
      const scrolls = [s.overflowX, s.overflowY].some((o) => o === "auto" || o === "scroll");
      if (scrolls) { scrolledAway = true; break; }
      problems.push({ control: label, problem: "cut by " + (p.className || p.tagName) });
      scrolledAway = true;
      break;
    }
    if (scrolledAway) continue;
    if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) {
      problems.push({ control: label, problem: "outside the window " + W + "x" + H + ": " + JSON.stringify(r) });
      continue;
    }
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const top = document.elementFromPoint(x, y);
    if (top && top !== el && !el.contains(top) && !top.contains(el)) {
      problems.push({ control: label, problem: "covered by " + (top.textContent || top.tagName).trim().slice(0, 60) });
    }
  }
  // Text cut by a box that hides its overflow without an ellipsis (a label that does not fit).
  for (const el of document.querySelectorAll("body *")) {
    if (faded(el) || el.closest("[aria-hidden=true]")) continue;
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own) continue;
    const s = getComputedStyle(el);
    if (s.textOverflow === "ellipsis") continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const ps = getComputedStyle(p);
      if (ps.textOverflow === "ellipsis") break;
      const hides = [ps.overflowX, ps.overflowY].some((o) => o === "hidden" || o === "clip");
      const scrolls = [ps.overflowX, ps.overflowY].some((o) => o === "auto" || o === "scroll");
      if (!hides && !scrolls) continue;
      const pr = p.getBoundingClientRect();
      const inside = r.left >= pr.left - 1 && r.right <= pr.right + 1 && r.top >= pr.top - 1 && r.bottom <= pr.bottom + 1;
      if (!inside && hides) problems.push({ control: el.textContent.trim().slice(0, 60), problem: "text cut by " + (p.className || p.tagName) });
      break;
    }
  }
  return problems;
`;
