// ludra-service-admin: the staff's commands, beside a running service.
#include <unistd.h>

#include <iostream>

#include "admin.h"

int main(int argc, char** argv) {
    return ludra::service::run_admin(std::vector<std::string>(argv + 1, argv + argc), std::cin,
                                     isatty(STDIN_FILENO) != 0, std::cout, std::cerr);
}
