# RE2: the regular expressions of the invoice extractors. Linked by name:
# its headers lie on the default include path, so the core's compile lines
# (and with them the compile cache) stay as they are.
find_library(PIMO_RE2_LIBRARY re2 REQUIRED)
list(APPEND PIMO_CORE_EXTRA_LIBS ${PIMO_RE2_LIBRARY})
