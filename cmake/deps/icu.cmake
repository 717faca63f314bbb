# ICU for the application's list dates: the locale's best pattern for a
# skeleton ("MMMd", "yMMMd") and its relative day names ("Yesterday").
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
