#include "PimoMac/wire/InvoiceRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> invoiceRecordCodecs() {
  static constexpr RecordCodec codecs[] = {
      codecFor<InvoiceSummary>("InvoiceSummary"),
      codecFor<InvoicePartyOption>("InvoicePartyOption"),
      codecFor<InvoiceListTotals>("InvoiceListTotals"),
      codecFor<InvoiceCurrencyTotal>("InvoiceCurrencyTotal"),
      codecFor<InvoiceDetail>("InvoiceDetail"),
      codecFor<InvoiceSourceRef>("InvoiceSourceRef"),
      codecFor<InvoiceRemoteOriginal>("InvoiceRemoteOriginal"),
      codecFor<InvoiceDocument>("InvoiceDocument"),
      codecFor<InvoiceLineItem>("InvoiceLineItem"),
      codecFor<InvoiceVoidLink>("InvoiceVoidLink"),
      codecFor<InvoiceOriginalHealth>("InvoiceOriginalHealth"),
      codecFor<InvoiceMailOrigin>("InvoiceMailOrigin"),
  };
  return codecs;
}

}  // namespace pimo::wire
