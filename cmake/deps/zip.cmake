# libzip: the recovery package (a stored ZIP of a recovery set). zlib (which
# libzip itself uses) gives the CRC-32 of the set's files while they are
# inspected, so the package can be hashed as it is written.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(ZLIB REQUIRED)
list(APPEND PIMO_CORE_EXTRA_LIBS PkgConfig::LIBZIP ZLIB::ZLIB)
