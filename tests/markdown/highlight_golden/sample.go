package main

import (
	"fmt"
	"strings"
)

type Shape interface{ Area() float64 }

func (r *Rect) Area() float64 { return r.w * r.h }

func main() {
	ch := make(chan int, 3)
	go func() { defer close(ch); ch <- 1 }()
	s := `raw
string`
	fmt.Printf("%d %s\n", <-ch, strings.ToUpper(s))
}
