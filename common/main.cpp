// The entry point of every tool: the frame's start-up, then the tool.
#include "frame.hpp"

int main(int argc, char** argv) {
    qv::start_up();
    int status = tool_main(argc, argv);
    qv::exit_with(status);
}
