interface Point<T extends number = number> { readonly x: T; y?: T }
type Pair = [string, number] | null;
enum Colour { Red = 'red', Green = 'green' }
function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, (a.y ?? 0) - (b.y ?? 0)) as number;
}
const map = new Map<string, Array<Pair>>();
@Component({ selector: 'app' })
abstract class View implements Renderable { protected abstract draw(): void; }
