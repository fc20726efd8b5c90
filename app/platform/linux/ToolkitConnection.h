#pragma once

// The descriptor of the toolkit's X connection when that connection has read
// events that still wait in its queue, else -1. Such events make the
// descriptor no more readable: the toolkit takes them when its callback runs
// again, which a loop turned inside that callback (a click's handler) must
// see to.
int toolkitConnectionWithQueuedEvents();
