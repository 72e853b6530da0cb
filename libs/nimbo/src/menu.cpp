// Factories of window-menu items.
#include "nimbo/menu.hpp"

#include <utility>

namespace nimbo {

// Each factory starts from a default MenuItem, sets its kind and fills in just the fields passed
// to it, leaving the others at their defaults; text and child items come by value and are moved
// into the result.
MenuItem MenuItem::custom(std::string id, std::string title) {
  MenuItem item;
  item.kind = Kind::Custom;
  item.id = std::move(id);
  item.title = std::move(title);
  return item;
}

MenuItem MenuItem::native_item(NativeItem n, std::string title) {
  MenuItem item;
  item.kind = Kind::Native;
  item.native = n;
  item.title = std::move(title);
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

MenuItem MenuItem::submenu(std::string title, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::Submenu;
  item.title = std::move(title);
  item.items = std::move(items);
  return item;
}

}  // namespace nimbo
