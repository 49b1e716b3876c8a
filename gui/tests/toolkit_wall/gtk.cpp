// Does not build: a model source that includes <gtk/gtk.h> (the toolkit wall test).
#include <gtk/gtk.h>

int probe() {
  return gtk_init_check(nullptr, nullptr) ? 1 : 0;
}
