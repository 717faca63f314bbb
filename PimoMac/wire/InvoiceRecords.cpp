/*
 * Compiles the coding of the library records that the invoice commands carry, such as
 * InvoiceSummary in a list reply and InvoiceDetail in a get reply, and lists them for lookup
 * through invoiceRecordCodecs(). A new record needs its extern line in the header, an
 * instantiation and a table entry here.
 */
#include "PimoMac/wire/InvoiceRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(InvoiceSummary);
PIMO_WIRE_INSTANTIATE(InvoicePartyOption);
PIMO_WIRE_INSTANTIATE(InvoiceListTotals);
PIMO_WIRE_INSTANTIATE(InvoiceCurrencyTotal);
PIMO_WIRE_INSTANTIATE(InvoiceDetail);
PIMO_WIRE_INSTANTIATE(InvoiceSourceRef);
PIMO_WIRE_INSTANTIATE(InvoiceRemoteOriginal);
PIMO_WIRE_INSTANTIATE(InvoiceDocument);
PIMO_WIRE_INSTANTIATE(InvoiceLineItem);
PIMO_WIRE_INSTANTIATE(InvoiceVoidLink);
PIMO_WIRE_INSTANTIATE(InvoiceOriginalHealth);
PIMO_WIRE_INSTANTIATE(InvoiceMailOrigin);

std::span<const RecordCodec> invoiceRecordCodecs() {
  // One shared constant table, built at compile time, so each call returns a view of the same 12
  // entries.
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
