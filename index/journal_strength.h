// How strong an index transaction is against a stop (index/journal.h
// describes both): safe when the process is killed, or when the machine loses
// power too. A header of its own so that the transaction state
// (index/transaction.h) can hold it without the journal's operations.
#pragma once

enum class JournalStrength { KilledProcess, PowerLoss };
