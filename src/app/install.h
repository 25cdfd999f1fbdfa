// Wiring done once at start-up by main.
#pragma once

// Sets the loader's and the shell's hooks to the viewer.
void InstallViewer();
