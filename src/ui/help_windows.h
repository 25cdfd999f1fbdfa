// The help windows (one at a time, each opening where the last one was closed), the help on
// opening and saving images, and the about box.
#pragma once

#include <string>

// A help page as the user reads it: the page is a print format, so "%%" shows as "%".
std::string HelpText(const char* page);

// Help window with `text`; the open one is closed first.
void ShowHelpWindow(const std::string& text);
// "Help on Opening and Saving Images" as a help window.
void ShowOpenSaveHelpWindow();
// The same help, modal (the file dialogs' Help button).
void ShowFileDialogHelp();
// The about box, modal.
void ShowAbout();
