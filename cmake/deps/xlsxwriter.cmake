# libxlsxwriter: the spreadsheets of the invoice export (the list and the
# reimbursement package's index). Linked by name; its header lies on the
# default include path, so the core's compile lines stay as they are.
find_library(PIMO_XLSXWRITER_LIBRARY xlsxwriter REQUIRED)
list(APPEND PIMO_CORE_EXTRA_LIBS ${PIMO_XLSXWRITER_LIBRARY})
