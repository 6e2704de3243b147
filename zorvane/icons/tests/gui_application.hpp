#pragma once

// Ends the test process's QGuiApplication, for tests of life without one. Only for a child
// process (a death test): the rest of the suite needs the application.
void end_gui_application();
