CC ?= gcc
SOURCES := $(wildcard *.c)
.PHONY: all
all: $(SOURCES:.c=.o)
	$(CC) -o $@ $^ # link
%.o: %.c
	@echo "compiling $<"
