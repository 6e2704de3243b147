#include <string>
#include <vector>

#include "halvo_startup/run.hpp"

int main(int argc, char** argv) {
    return halvo::main_entry(std::vector<std::string>(argv, argv + argc));
}
