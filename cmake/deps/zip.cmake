# libzip: the recovery package (a stored ZIP of a recovery set).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
list(APPEND PIMO_CORE_EXTRA_LIBS PkgConfig::LIBZIP)
