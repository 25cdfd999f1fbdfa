#include "imagefile/analyser.h"
#include "shell/shell.h"
#include "sound/device.h"

int main(int argc, char** argv) {
    setSoundDeviceProbe(soundDeviceAvailable);
    return ShellMain(argc, argv);
}
