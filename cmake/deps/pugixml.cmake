# pugixml: the XML reader of invoice documents (VAT XML files, OFD packages).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
list(APPEND PIMO_CORE_EXTRA_LIBS PkgConfig::PUGIXML)
