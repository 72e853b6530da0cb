#pragma once
// A window menu: submenus of native items, custom items and separators.
#include <string>
#include <vector>

namespace nimbo {

enum class NativeItem { About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Hide, HideOthers };

struct MenuItem {
  enum class Kind { Custom, Native, Separator, Submenu };
  Kind kind = Kind::Custom;
  std::string id;     // custom items
  std::string title;  // custom items, submenus, native About's title
  NativeItem native = NativeItem::Quit;
  bool enabled = true;
  std::vector<MenuItem> items;  // submenus

  static MenuItem custom(std::string id, std::string title);
  static MenuItem native_item(NativeItem n, std::string title = {});
  static MenuItem separator();
  static MenuItem submenu(std::string title, std::vector<MenuItem> items);
};

struct Menu {
  std::vector<MenuItem> submenus;
};

}  // namespace nimbo
