// Stands in for <GLFW/glfw3.h> on the include path of the model library (the kit's and the
// features' rules). The model decides and draws nothing: GLFW code belongs in a
// *_view.cpp file, built into the views library (or the runner, for the window and native dialogs).
#error "<GLFW/glfw3.h> included into the GUI model library: rules and state never use the toolkit; move the drawing code into a *_view.cpp file (the views library) or the runner"
