// Placeholder until the subsystem's code lands.
