// Registers with the storage layer what it needs from this layer and may
// not include: the temporary database "TEMP" (the SQL layer registers the
// parser of a cursor's filter text the same way). Called by the dataset layer's session list at start-up,
// and by this layer's expression unit while statics are initialised (for
// programs that use expressions without the dataset layer). Idempotent and
// thread-safe.
#pragma once

void KivRegisterEvalServices();
