# ICU for the application's list dates: the locale's best pattern for a
# skeleton ("MMMd", "yMMMd") and its relative day names ("Yesterday").
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
# The core's invoice party keys use ICU's case mapping in the root locale,
# which does not follow the process's locale.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
list(APPEND PIMO_CORE_EXTRA_LIBS PkgConfig::ICU_UC)
