// The edge and face-edge segment records and their lists.

#include "fa_edges.h"

// Answers each create call with null and each destroy, initialise, purge and terminate call with
// fa::kBad, reading no argument and keeping no state.
KsESeg *KsESegCreate(KtDouble, const KtDouble *) { return nullptr; }
KsFESeg *KsFESegCreate(const KtDouble *, KsESeg *) { return nullptr; }
KsESegList *KsESegListCreate(KsESeg *, KsESeg *) { return nullptr; }
KsFESegList *KsFESegListCreate(KsFESeg *, KsFESeg *) { return nullptr; }
KtStatus KsESegDestroy(KsESeg *) { return fa::kBad; }
KtStatus KsFESegDestroy(KsFESeg *) { return fa::kBad; }
// The list and its elements stay allocated and linked after the call.
KtStatus KsESegListDestroy(KsESegList *) { return fa::kBad; }
KtStatus KsFESegListDestroy(KsFESegList *) { return fa::kBad; }
// Repeating or reordering these three calls changes no answer.
KtStatus KsInitialiseEdgeSegments(void) { return fa::kBad; }
KtStatus KsPurgeEdgeSegments(void) { return fa::kBad; }
KtStatus KsTerminateEdgeSegments(void) { return fa::kBad; }
