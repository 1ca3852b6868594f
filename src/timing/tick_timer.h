// The tick timer: one TickHandler called at a steady rate in interrupt
// context, from the reprogrammed system timer (source 0) or from the
// YM2151's timer B on the card's IRQ line (sources 2, 3, 5, 7).
#pragma once

#include <cstdint>

// Called once per tick with interrupts off, before the interrupt is
// acknowledged. It must finish well within one tick period.
using TickHandler = void (*)();
// Takes ticks that came due at one interrupt at once, as the TickHandler
// called that many times would, in less time: above 1000 ticks a second a
// slow PC has no time for a call per tick. Returns how many it took: fewer
// where what one interrupt may do ran out first; the others are owed and
// come again with the next interrupt's.
using TickBatchHandler = uint16_t (*)(uint16_t ticks);

// The system timer as a source; every other source is the IRQ line of that
// number, on which the card's timer B interrupts.
constexpr uint8_t TICK_SOURCE_SYSTEM_TIMER = 0;

// The most interrupts a second either source is asked for. Above it, the
// source interrupts at about this rate and each interrupt serves the ticks
// then due, so the tempo holds. Entering and leaving an interrupt costs a
// slow PC much (TALLOP32's DPMI host reflecting one that came in real mode
// most of all): at tens of thousands a second nothing is left for the
// foreground, which then never reads Esc nor ends. This is the clock
// measurement's rate, which every PC the program runs on has to take
// anyway, and well above the rates music is written at.
constexpr uint16_t TICK_MAX_INTERRUPT_HZ = 1000;
// The system timer's lowest rate: below it the divisor does not fit 16 bits,
// and the system timer ticks at the BIOS's rate, every tick passed on.
constexpr uint16_t TICK_MIN_SYSTEM_TIMER_HZ = 19;

// Installs the source and starts ticking at rate_hz; sets the tick timer's
// whole state. Above 1000 ticks a second the source interrupts at most about
// 1000 times a second and each interrupt calls handler for every tick due by
// then (or batch with their number, where given), so the tempo is kept and
// a slow PC has time left between them. Ticks are never dropped: those due
// while the foreground has not run since the last were served, and those a
// batch did not take, are served by a later interrupt, at most four
// periods' worth at a time; on timer B, the
// overflows that came while a handler ran (the flag already set, so no edge)
// are counted on the system timer's counter. False, with nothing changed,
// when the source is not one of 0, 2, 3, 5, 7 or handler is null. A running
// source must be stopped before another is started.
bool start_tick_timer(uint8_t source, uint16_t rate_hz, TickHandler handler,
                      TickBatchHandler batch = nullptr);

// Whether start_tick_timer takes source: the system timer, or line 2, 3, 5
// or 7.
bool tick_source_served(uint8_t source);

// Called by the foreground on every pass of the loop it runs while ticks
// come (playback). From the first call on, no system-timer interrupt serves
// ticks twice without a pass in between: ticks that come before the
// foreground has run again (the handler took longer than a tick) wait for
// the next interrupt.
// And a timer-B tick whose interrupt never arrives (its edge lost on a
// line that another device holds high, or the card on another line than the
// one asked for) leaves timer B's flag set; found so on two looks in a row
// (one every 16 passes), the tick is served from here. Does nothing else
// when no source is installed.
void tick_timer_poll();

// Removes the installed source and gives back the system timer or the IRQ
// line as they were. When it returns no call of the TickHandler is running or
// will come. Does nothing when no source is installed. Returns within a
// bounded time even when the card's interrupt never arrives.
void stop_tick_timer();

// Whether the master interrupt controller has line (0-7) in service. A
// spurious IRQ 7, a request that went away before the CPU acknowledged it,
// arrives on line 7's vector with nothing in service: its handler must not
// take it for a request, nor end it (that would end another line's).
bool pic_master_in_service(uint8_t line);

// The longest stop_tick_timer waits for the card's last tick before it
// stops timer B itself: well over the longest timer-B period (73 ms).
constexpr uint16_t STOP_WAIT_MS = 250;
