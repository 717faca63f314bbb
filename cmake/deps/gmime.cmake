# GMime 3 (and GLib through it): MIME parsing of provider drafts.
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
list(APPEND PIMO_CORE_EXTRA_LIBS PkgConfig::GMIME)
