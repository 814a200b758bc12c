# Installation rules: library, header, command, man page, pkg-config and CMake package.
