// zephalor-split TRACKFILE OUTDIR [--source NAME]...: the plot file of every source of a
// track file, in one pass.
#include "textio/platform.h"
#include "tools/split/split_main.h"

int main(int argc, char** argv) {
    zephalor::platform::init_console();
    zephalor::platform::Arguments args(argc, argv);
    return zephalor::split::split_main(args.argc(), args.argv());
}
