package demo;
import java.util.*;
@SuppressWarnings("unchecked")
public final class Box<T> implements Comparable<Box<T>> {
    private static final long ID = 42L;
    public int compareTo(Box<T> other) { return Long.compare(ID, other.ID); }
    /** Javadoc {@link Box} */
    public static void main(String[] args) throws Exception { System.out.println(args.length > 0 ? args[0] : 'x'); }
}
