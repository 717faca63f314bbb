# poppler-cpp: the text layer of PDF documents (the recognition callback that
# stands in for the application's own in tests and the CLI). Linked by name
# and included as <poppler/cpp/...>, so the core's compile lines stay as
# they are.
find_library(PIMO_POPPLER_CPP_LIBRARY poppler-cpp REQUIRED)
list(APPEND PIMO_CORE_EXTRA_LIBS ${PIMO_POPPLER_CPP_LIBRARY})
